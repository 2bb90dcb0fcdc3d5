// The router's UPnP Internet gateway device.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelicove::platform {

// Finds the router's gateway device (connected or not) and the address the router knows this
// machine by (an IPv4 address, never 169.254.x.x), then adds a static TCP mapping to
// internalPort on that address (enabled: lease 0 where the device counts leases) for the
// first of externalPorts that the device takes. The device's report of it as
// "public address|external port", unchecked, or nothing: no device, no address, no port taken.
// Blocks for the whole search; Windows asks PowerShell for all of it in one run and stops it
// after limit.
std::optional<std::string> addUpnpTcpMapping(int internalPort,
                                             const std::vector<int>& externalPorts,
                                             const std::string& description,
                                             std::chrono::milliseconds limit);

}  // namespace pelicove::platform
