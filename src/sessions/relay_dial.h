// One relay tunnel: TLS to the relay node, "PLR5" with the ticket, then a wait for the node's
// one-byte answer that the phone has joined.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/conn.h"
#include "sessions/local_session.h"
#include "sessions/session_registry.h"

namespace pelicove {

inline constexpr std::string_view kRelayTunnelMagic = "PLR5";
inline constexpr size_t kMaxRelayTicket = 4096;

struct RelayDialTimes {
  std::chrono::milliseconds connect{8'000};  // TCP and TLS, then the header's write
  std::chrono::milliseconds join{120'000};   // until the phone has joined
};

// The ready tunnel, deadlines cleared, owned by the caller. Errors: "missing relay ticket",
// "invalid relay port %d" (outside 1-65535), "relay ticket too long", "relay rejected tunnel", or
// the connection's. The wait ends early when the receiver shuts down. The node is verified against
// the system's roots and Config::caFile for TLSServerName, or Host when that is empty.
Result<platform::ConnPtr> dialRelay(SessionRegistry& a, const RelayCandidate& rc,
                                    const std::string& ticket, const RelayDialTimes& times = {})
    EXCLUDES(a.mu);

}  // namespace pelicove
