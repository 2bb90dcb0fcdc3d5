// The next hop of the machine's IPv4 default route.
#pragma once

#include <string>
#include <string_view>

namespace pelicove {

// Dotted decimal, or empty when there is no default route.
std::string defaultIPv4Gateway();

// The gateway of the usable default route with the lowest metric in the text of the kernel's
// IPv4 routing table (/proc/net/route), or empty. Addresses there are hexadecimal in the host's
// byte order.
std::string defaultGatewayFromRouteTable(std::string_view table);

}  // namespace pelicove
