// New pairing sessions: creation with the service, the QR code the window shows, and the watch
// that notices the phone's pairing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "service/service_client.h"
#include "sessions/local_session.h"
#include "sessions/session_registry.h"

namespace pelicove {

// Creates a session, makes it current and shows its QR code. Failures end in a status text, or
// only in a log line when quiet.
void createSession(SessionRegistry& a, bool quiet);
// The stored session for a creation reply.
std::shared_ptr<localSession> sessionFrom(const SessionCreateReply& reply, Time createdAt);
// Each on a thread of its own, counted with the stream threads so an orderly end waits for it.
void newSession(SessionRegistry& a);
void newSessionQuiet(SessionRegistry& a);

// How long a new session's QR code may be paired with: the service's lifetime, its pair expiry
// less its own clock (the reply's Date) or, without one, less ours. Judged from creation on the
// monotonic clock, a PC clock that runs ahead or behind cannot end it early or late. A missing
// (zero) expiry gives no time at all; any other is held within kMaxPairLifetime either way.
std::chrono::steady_clock::duration pairLifetime(const Time& pairExpiresAt,
                                                 int64_t serviceDateUnixSeconds,
                                                 const Time& localNow);
inline constexpr std::chrono::seconds kMaxPairLifetime{10LL * 366 * 24 * 3600};
// The expiry path starts at most one new session per this time, however soon sessions expire.
inline constexpr std::chrono::seconds kMinExpiryRenewalGap{5};

// Polls the service once a second until the session pairs, stops being current, the application
// shuts down, or pairDeadline passes (then a new session follows while it is still current).
void watchPairing(SessionRegistry& a, const std::shared_ptr<localSession>& s,
                  std::chrono::steady_clock::time_point pairDeadline);

}  // namespace pelicove
