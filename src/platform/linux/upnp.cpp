// UPnP through miniupnpc: discovery, the valid gateway device, AddPortMapping.
#include "platform/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

namespace pelicove::platform {
namespace {

class MiniupnpcGateway final : public UpnpGateway {
 public:
  MiniupnpcGateway() = default;
  ~MiniupnpcGateway() override {
    if (filled_) FreeUPNPUrls(&urls_);
  }
  MiniupnpcGateway(const MiniupnpcGateway&) = delete;
  MiniupnpcGateway& operator=(const MiniupnpcGateway&) = delete;

  bool find(UPNPDev* devices) {
    int found = 0;
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    found =
        UPNP_GetValidIGD(devices, &urls_, &data_, lan_, sizeof lan_, wanAddress, sizeof wanAddress);
    filled_ = found != 0;
    return found >= 1 && found <= 3;
#else
    found = UPNP_GetValidIGD(devices, &urls_, &data_, lan_, sizeof lan_);
    filled_ = found != 0;
    return found >= 1 && found <= 2;
#endif
  }

  std::string lanAddress() const override {
    return lan_;
  }

  bool addTcpMapping(int externalPort, int internalPort, const std::string& description) override {
    const std::string ext = std::to_string(externalPort);
    const std::string in = std::to_string(internalPort);
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, ext.c_str(), in.c_str(),
                               lan_, description.c_str(), "TCP", nullptr,
                               "0") == UPNPCOMMAND_SUCCESS;
  }

  std::optional<std::string> externalAddress() override {
    char ip[40] = {};
    if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, ip) !=
        UPNPCOMMAND_SUCCESS)
      return std::nullopt;
    return std::string(ip);
  }

 private:
  UPNPUrls urls_{};
  IGDdatas data_{};
  char lan_[64] = {};
  bool filled_ = false;
};

struct DeviceList {
  UPNPDev* devices = nullptr;
  ~DeviceList() { freeUPNPDevlist(devices); }
};

}  // namespace

std::unique_ptr<UpnpGateway> discoverUpnpGateway(std::chrono::milliseconds wait) {
  int error = 0;
  DeviceList list;
  list.devices = upnpDiscover(static_cast<int>(wait.count()), nullptr, nullptr, 0, 0, 2, &error);
  if (list.devices == nullptr) return nullptr;
  auto gw = std::make_unique<MiniupnpcGateway>();
  if (!gw->find(list.devices)) return nullptr;
  return gw;
}

}  // namespace pelicove::platform
