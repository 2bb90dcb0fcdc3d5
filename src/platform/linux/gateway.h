// The kernel's IPv4 routing table, read by defaultIPv4Gateway; declared here for its tests.
#pragma once

#include <string>
#include <string_view>

namespace pelicove::platform {

// The gateway of the usable default route with the lowest metric in the text of the kernel's
// IPv4 routing table (/proc/net/route), or empty. Addresses there are hexadecimal in the host's
// byte order.
std::string defaultGatewayFromRouteTable(std::string_view table);

}  // namespace pelicove::platform
