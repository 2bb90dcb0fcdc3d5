// New pairing sessions: creation with the service, the QR code the window shows, and the watch
// that notices the phone's pairing.
#pragma once

#include <memory>

#include "app/app.h"
#include "sessions/local_session.h"
#include "sessions/service_client.h"

namespace pelicove {

// Creates a session, makes it current and shows its QR code. Failures end in a status text, or
// only in a log line when quiet.
void createSession(App& a, bool quiet);
// The stored session for a creation reply.
std::shared_ptr<localSession> sessionFrom(const SessionCreateReply& reply, Time createdAt);
// Each on a thread of its own, counted with the stream threads so an orderly end waits for it.
void newSession(App& a);
void newSessionQuiet(App& a);

// Polls the service once a second until the session pairs, stops being current, the application
// shuts down, or the pair expiry passes (then a new session follows while it is still current).
void watchPairing(App& a, const std::shared_ptr<localSession>& s);

}  // namespace pelicove
