// The default route asked of PowerShell, declared here for its tests.
#pragma once

#include <string>

#include "platform/child_process.h"

namespace pelicove::platform {

// The next hop of the IPv4 default route with the lowest route metric plus interface metric, as
// the command run through `run` prints it; empty when it fails or prints anything else.
std::string defaultIPv4GatewayVia(const CommandRunner& run);

}  // namespace pelicove::platform
