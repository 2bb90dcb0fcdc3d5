// UPnP through miniupnpc: discovery, the valid gateway device, AddPortMapping.
#include "platform/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include "platform/ip_text.h"

namespace pelicove::platform {
namespace {

constexpr std::chrono::milliseconds kDiscovery{1500};

class Gateway {
 public:
  Gateway() = default;
  ~Gateway() {
    if (filled_) FreeUPNPUrls(&urls_);
  }
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Fills urls_, data_ and lan_, which the other methods read, so it has to succeed before they
  // are called.
  bool find(UPNPDev* devices) {
    int found = 0;
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    found =
        UPNP_GetValidIGD(devices, &urls_, &data_, lan_, sizeof lan_, wanAddress, sizeof wanAddress);
    filled_ = found != 0;
    // From API version 18 on, 2 means a connected gateway with a reserved WAN address and 3 one
    // that is not connected; older versions use 2 for the latter. Both ranges thus take
    // unconnected gateways and refuse devices that are no gateway.
    return found >= 1 && found <= 3;
#else
    found = UPNP_GetValidIGD(devices, &urls_, &data_, lan_, sizeof lan_);
    filled_ = found != 0;
    return found >= 1 && found <= 2;
#endif
  }

  // Like the default route's interface address: IPv4 and not link-local.
  bool usableLanAddress() const {
    auto ip = parseIPv4Text(lan_);
    return ip && !((*ip)[0] == 169 && (*ip)[1] == 254);
  }

  // Forwards to lan_, this machine's address as find() saw it. The null remote host admits any
  // sender, and the lease of "0" asks for a mapping without expiry.
  bool addTcpMapping(int externalPort, int internalPort, const std::string& description) {
    const std::string ext = std::to_string(externalPort);
    const std::string in = std::to_string(internalPort);
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, ext.c_str(), in.c_str(),
                               lan_, description.c_str(), "TCP", nullptr,
                               "0") == UPNPCOMMAND_SUCCESS;
  }

  std::optional<std::string> externalAddress() {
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
  // Set once find() got a device of any kind, even one it refuses, since the library has then
  // allocated the strings in urls_.
  bool filled_ = false;
};

// Frees the discovered list on every return path; a null list is fine.
struct DeviceList {
  UPNPDev* devices = nullptr;
  ~DeviceList() { freeUPNPDevlist(devices); }
};

}  // namespace

// The caller bounds the time; miniupnpc's own waits are shorter than its limit.
std::optional<std::string> addUpnpTcpMapping(int internalPort,
                                             const std::vector<int>& externalPorts,
                                             const std::string& description,
                                             std::chrono::milliseconds /*limit*/) {
  int error = 0;
  DeviceList list;
  // The zeros leave the source port to the library and choose IPv4; 2 is the TTL of the search
  // packets.
  list.devices =
      upnpDiscover(static_cast<int>(kDiscovery.count()), nullptr, nullptr, 0, 0, 2, &error);
  if (list.devices == nullptr) return std::nullopt;
  Gateway gw;
  if (!gw.find(list.devices) || !gw.usableLanAddress()) return std::nullopt;
  // The order of externalPorts is the order of preference. With 8080 refused and 8081 accepted,
  // the result is the external address followed by "|8081", and later ports are not tried.
  for (int external : externalPorts) {
    if (!gw.addTcpMapping(external, internalPort, description)) continue;
    auto externalIP = gw.externalAddress();
    if (!externalIP) return std::nullopt;
    return *externalIP + "|" + std::to_string(external);
  }
  return std::nullopt;
}

}  // namespace pelicove::platform
