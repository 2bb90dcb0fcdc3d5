// Whether and where the receiver asks the router for public mappings. Process-wide, set once at
// start-up from the Config; until then nothing is sent to any router.
#pragma once

#include <string>

#include "app/config.h"

namespace pelicove {

struct RouterProbing {
  bool enabled = false;
  std::string gateway;  // NAT-PMP server; empty: the default route's next hop
  int natPMPPort = 5351;
};

void setRouterProbing(const Config& config);
RouterProbing routerProbing();

}  // namespace pelicove
