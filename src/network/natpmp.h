// NAT-PMP (RFC 6886): the public address and a TCP mapping from the gateway, one attempt per
// request and one deadline over the whole exchange.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "network/candidate.h"
#include "network/ip_address.h"
#include "network/router_probing.h"

namespace pelicove {

inline constexpr std::chrono::milliseconds kNatPMPDeadline{700};

std::array<uint8_t, 12> natPMPMapRequest(uint16_t internalPort);
// The public address of an external-address reply, when the reply is well formed, successful
// and the address is public.
std::optional<IPAddress> parseNatPMPAddressReply(ByteView reply);
// The external port of a successful TCP mapping reply; a port of 0 is a refusal.
std::optional<uint16_t> parseNatPMPMapReply(ByteView reply);

// Asks gateway:serverPort for the public address and a mapping of internalPort.
std::optional<Candidate> natPMPTCPMappingVia(const std::string& gateway, int serverPort,
                                             int internalPort,
                                             std::chrono::milliseconds deadline = kNatPMPDeadline);

// The same against the configured gateway (the default route's next hop unless overridden);
// nothing while probing is off.
std::optional<Candidate> natPMPTCPMapping(const RouterProbing& probing, int internalPort);

}  // namespace pelicove
