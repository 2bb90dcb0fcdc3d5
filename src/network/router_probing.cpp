#include "network/router_probing.h"

#include <mutex>

namespace pelicove {
namespace {

std::mutex probingMu;
RouterProbing probing;

}  // namespace

void setRouterProbing(const Config& config) {
  std::lock_guard lock(probingMu);
  probing = RouterProbing{config.portMapping, config.gatewayAddress, config.natPMPPort};
}

RouterProbing routerProbing() {
  std::lock_guard lock(probingMu);
  return probing;
}

}  // namespace pelicove
