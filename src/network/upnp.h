// A static TCP port mapping on the router's UPnP gateway device.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "network/candidate.h"
#include "network/router_probing.h"

namespace pelicove {

inline constexpr std::chrono::milliseconds kUpnpTimeLimit{2500};

// Tries the internal port, then two random ports from 50000-59999, as external ports, with the
// description "Pelicove"; gives up after kUpnpTimeLimit. Nothing is sent while router probing
// is off.
std::optional<Candidate> upnpTCPMapping(const RouterProbing& probing, int internalPort);

// The mapping reported as "address|port": the address must be a public IPv4 address and the
// port a decimal number from 1 to 65535; white space around either is ignored.
std::optional<Candidate> upnpMappingFromOutput(std::string_view output);

}  // namespace pelicove
