// Whether and where the receiver asks the router for public mappings: a value of the Config, so
// nothing is sent to any router unless the record that asks was made to.
#pragma once

#include <string>

#include "runtime/config.h"

namespace pelicove {

struct RouterProbing {
  bool enabled = false;
  std::string gateway;  // NAT-PMP server; empty: the default route's next hop
  int natPMPPort = 5351;
};

RouterProbing routerProbingOf(const Config& config);

}  // namespace pelicove
