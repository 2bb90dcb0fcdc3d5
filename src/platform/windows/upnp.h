// The UPnP mapping asked of PowerShell, declared here for its tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace pelicove::platform {

// The whole mapping as one PowerShell run through `run`: the default route with the lowest
// route metric plus interface metric, its interface's first IPv4 address that is not
// 169.254.x.x, Windows' NAT UPnP component, and the first of externalPorts that it maps. Its
// output when it ends with status 0, else nothing.
std::optional<std::string> addUpnpTcpMappingVia(const CommandRunner& run, int internalPort,
                                                const std::vector<int>& externalPorts,
                                                const std::string& description,
                                                std::chrono::milliseconds limit);

}  // namespace pelicove::platform
