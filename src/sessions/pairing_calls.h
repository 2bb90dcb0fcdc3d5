// What the receiver asks the pairing service about one session: is it paired, which token will
// the phone present, and re-registration with fresh candidates and relay data.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "service/service_client.h"
#include "sessions/local_session.h"
#include "sessions/session_registry.h"

namespace pelicove {

// The body of creation and registration, with candidates computed afresh.
SessionCreate sessionCreateBody(SessionRegistry& a);

// Errors: "invalid local session", "status HTTP %d", "bad session status", or the transport's.
Result<bool> sessionPairedRemote(SessionRegistry& a, const std::shared_ptr<localSession>& s);
// Errors: "status HTTP %d", "session not paired", or the transport's.
Result<std::string> senderToken(SessionRegistry& a, const std::shared_ptr<localSession>& s);
// Any 2xx succeeds; a reply that decodes replaces the relays (and a non-empty ticket), saves the
// sessions and starts the relay listeners. Errors: "register HTTP %d", or the transport's.
Status registerSession(SessionRegistry& a, const std::shared_ptr<localSession>& s);

}  // namespace pelicove
