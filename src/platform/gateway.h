// The next hop of the machine's IPv4 default route.
#pragma once

#include <string>

namespace pelicove::platform {

// Dotted decimal, or empty when there is no default route.
std::string defaultIPv4Gateway();

}  // namespace pelicove::platform
