// The default route's next hop as a helper program prints it (Windows asks PowerShell), read
// defensively: the output is outside input.
#pragma once

#include <string>
#include <string_view>

namespace pelicove::platform {

// Dotted decimal when the trimmed output is exactly one IPv4 address other than 0.0.0.0 (a
// route without a next hop), else empty.
std::string gatewayFromCommandOutput(std::string_view output);

}  // namespace pelicove::platform
