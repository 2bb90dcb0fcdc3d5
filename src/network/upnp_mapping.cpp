// The UPnP mapping: the valid gateway device, then AddPortMapping on the internal port or a
// random one. The work runs on its own thread so that the caller can stop waiting at the time
// limit, as it would kill a helper process.
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/threads.h"
#include "network/ip_address.h"
#include "network/router_probing.h"
#include "network/upnp.h"
#include "platform/upnp.h"

namespace pelicove {
namespace {

constexpr std::chrono::milliseconds kDiscovery{1500};

std::optional<Candidate> addMapping(int internalPort) {
  auto gw = platform::discoverUpnpGateway(kDiscovery);
  if (!gw) return std::nullopt;
  // The address the router knows this machine by, like the default route's interface address.
  auto lan = parseIP(gw->lanAddress());
  if (!lan || !lan->v4 || isLinkLocalUnicast(*lan)) return std::nullopt;

  std::random_device rd;
  std::uniform_int_distribution<int> below(0, 9999);
  const int ports[] = {internalPort, 50000 + below(rd), 50000 + below(rd)};
  for (int external : ports) {
    if (!gw->addTcpMapping(external, internalPort, "Pelicove")) continue;
    auto externalIP = gw->externalAddress();
    if (!externalIP) return std::nullopt;
    return upnpMappingFromOutput(*externalIP + "|" + std::to_string(external));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Candidate> upnpTCPMapping(const RouterProbing& probing, int internalPort) {
  if (internalPort < 1 || internalPort > 65535 || !probing.enabled) return std::nullopt;
  auto done = std::make_shared<std::promise<std::optional<Candidate>>>();
  auto result = done->get_future();
  auto worker = startThread([done, internalPort] { done->set_value(addMapping(internalPort)); });
  if (!worker) return std::nullopt;
  worker->detach();
  if (result.wait_for(kUpnpTimeLimit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace pelicove
