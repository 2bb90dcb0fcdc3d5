// Operations of subsystems that are not built yet, under the names start-up calls them by. Each
// is a harmless stand-in; the subsystem that builds the real one moves it out of here.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app.h"

namespace pelicove {

int installFirewallRule();
void autoRelayPollLoop(App& a);
// Called by the session store and the pairing calls. Until relay tunnels exist, no relay
// listener starts.
void startRelayListeners(App& a, const std::shared_ptr<localSession>& s);
// Called by session creation: until relay tunnels exist, no primer tunnel opens.
void startCurrentRelayPrimer(App& a, const std::shared_ptr<localSession>& s);

}  // namespace pelicove
