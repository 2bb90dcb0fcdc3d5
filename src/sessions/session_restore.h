#pragma once

#include "sessions/session_registry.h"

namespace pelicove {

// The start-up pass over the loaded sessions: drops what is no longer retained, keeps an unpaired
// session only when the service now reports it paired, and re-registers what stays. Never holds
// SessionRegistry::mu across a service call.
void restoreSessions(SessionRegistry& a);

}  // namespace pelicove
