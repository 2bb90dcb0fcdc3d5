/*
 * Copies the router settings out of the Config unchanged.
 */
#include "network/router_probing.h"

namespace pelicove {

RouterProbing routerProbingOf(const Config& config) {
  return RouterProbing{config.portMapping, config.gatewayAddress, config.natPMPPort};
}

}  // namespace pelicove
