#pragma once

#include "app/app.h"

namespace pelicove {

// The start-up pass over the loaded sessions: drops what is no longer retained, keeps an unpaired
// session only when the service now reports it paired, and re-registers what stays. Never holds
// App::mu across a service call.
void restoreSessions(App& a);

}  // namespace pelicove
