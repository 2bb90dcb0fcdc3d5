// The direct candidates offered to the phone: the interfaces' own addresses, then the router's
// public mappings of the IPv4 listener.
#pragma once

#include <vector>

#include "network/candidate.h"
#include "network/interfaces.h"
#include "network/router_probing.h"

namespace pelicove {

// Never fails; port4 or port6 of 0 or below leaves that family out. The router is asked only when
// probing is enabled.
std::vector<Candidate> localCandidates(const RouterProbing& probing, int port4, int port6);

// The rules behind localCandidates, over a given interface list and mapping list: down and
// loopback interfaces, loopback and link-local addresses are skipped, and a host and port pair
// appears once, the first time it is met.
std::vector<Candidate> buildCandidates(const std::vector<NetInterface>& interfaces, int port4,
                                       int port6, const std::vector<Candidate>& mappings);

}  // namespace pelicove
