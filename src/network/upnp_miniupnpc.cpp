// UPnP through miniupnpc: discovery, the valid gateway device, then AddPortMapping, which the
// device records as enabled. The work runs on its own thread so that the caller can stop
// waiting at the time limit, as it would kill a helper process.
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "network/ip_address.h"
#include "network/router_probing.h"
#include "network/upnp.h"

namespace pelicove {
namespace {

constexpr int kDiscoveryMillis = 1500;

struct DeviceList {
  UPNPDev* devices = nullptr;
  ~DeviceList() { freeUPNPDevlist(devices); }
};

struct GatewayUrls {
  UPNPUrls urls{};
  bool filled = false;
  ~GatewayUrls() {
    if (filled) FreeUPNPUrls(&urls);
  }
};

std::optional<Candidate> addMapping(int internalPort) {
  int error = 0;
  DeviceList list;
  list.devices = upnpDiscover(kDiscoveryMillis, nullptr, nullptr, 0, 0, 2, &error);
  if (list.devices == nullptr) return std::nullopt;

  GatewayUrls gw;
  IGDdatas data{};
  char lanAddress[64] = {};
#if MINIUPNPC_API_VERSION >= 18
  char wanAddress[64] = {};
  int found = UPNP_GetValidIGD(list.devices, &gw.urls, &data, lanAddress, sizeof lanAddress,
                               wanAddress, sizeof wanAddress);
  gw.filled = found != 0;
  if (found < 1 || found > 3) return std::nullopt;
#else
  int found = UPNP_GetValidIGD(list.devices, &gw.urls, &data, lanAddress, sizeof lanAddress);
  gw.filled = found != 0;
  if (found < 1 || found > 2) return std::nullopt;
#endif
  // The address the router knows this machine by, like the default route's interface address.
  auto lan = parseIP(lanAddress);
  if (!lan || !lan->v4 || isLinkLocalUnicast(*lan)) return std::nullopt;

  std::random_device rd;
  std::uniform_int_distribution<int> below(0, 9999);
  const int ports[] = {internalPort, 50000 + below(rd), 50000 + below(rd)};
  const std::string inPort = std::to_string(internalPort);
  for (int external : ports) {
    const std::string extPort = std::to_string(external);
    int r = UPNP_AddPortMapping(gw.urls.controlURL, data.first.servicetype, extPort.c_str(),
                                inPort.c_str(), lanAddress, "Pelicove", "TCP", nullptr, "0");
    if (r != UPNPCOMMAND_SUCCESS) continue;
    char externalIP[40] = {};
    if (UPNP_GetExternalIPAddress(gw.urls.controlURL, data.first.servicetype, externalIP) !=
        UPNPCOMMAND_SUCCESS)
      return std::nullopt;
    return upnpMappingFromOutput(std::string(externalIP) + "|" + extPort);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Candidate> upnpTCPMapping(int internalPort) {
  if (internalPort < 1 || internalPort > 65535 || !routerProbing().enabled) return std::nullopt;
  auto done = std::make_shared<std::promise<std::optional<Candidate>>>();
  auto result = done->get_future();
  std::thread([done, internalPort] { done->set_value(addMapping(internalPort)); }).detach();
  if (result.wait_for(kUpnpTimeLimit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace pelicove
