// Relay tunnels of manual sessions: while a session may use a relay node, one tunnel per node
// waits there for the phone, and each served stream is followed by the next tunnel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sessions/local_session.h"
#include "sessions/session_registry.h"

namespace pelicove {

// The back-off between failed dials: 1, 2, 4, 8, then every 10 s.
inline constexpr std::chrono::milliseconds kRelayMaxDelay{10'000};
// Wait loops per session, and in all: a relay is dialled only within these.
inline constexpr size_t kMaxRelayLoopsPerSession = 8;
inline constexpr size_t kMaxRelayLoops = 64;
inline constexpr int64_t kMaxRelayPort = 65535;

std::chrono::milliseconds minDur(std::chrono::milliseconds a, std::chrono::milliseconds b);
// "<session id>|<node id>|<host>:<port>": at most one wait loop runs per key.
std::string relayLoopKey(const std::string& sessionID, const RelayCandidate& rc);
// A host and a port of 1 to 65535.
bool usableRelay(const RelayCandidate& rc);

// One tunnel for the current, unpaired session at its first usable relay.
void startCurrentRelayPrimer(SessionRegistry& a, const std::shared_ptr<localSession>& s)
    EXCLUDES(a.mu);
// One tunnel per usable relay of a paired session, up to kMaxRelayLoopsPerSession in all.
void startRelayListeners(SessionRegistry& a, const std::shared_ptr<localSession>& s) EXCLUDES(a.mu);
// The ticket to dial rc with, while the session may still use it (possibly empty); none when
// the loop must end.
std::optional<std::string> relayTicketFor(SessionRegistry& a,
                                          const std::shared_ptr<localSession>& s,
                                          const RelayCandidate& rc) EXCLUDES(a.mu);
// Dials, serves and dials again with the back-off until the session may no longer use the relay
// or the receiver ends; removes loopKey from SessionRegistry::relayLoops on the way out.
void relayWaitLoop(SessionRegistry& a, std::shared_ptr<localSession> s, RelayCandidate rc,
                   std::string loopKey) EXCLUDES(a.mu);

}  // namespace pelicove
