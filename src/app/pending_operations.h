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
#include "sessions/candidate.h"

namespace pelicove {

int installFirewallRule();
void createSession(App& a, bool quiet);
void autoRelayPollLoop(App& a);
void updatePolicyLoop(App& a);
// Whether the front end's "new" and "exit" commands can act yet.
bool sessionCreationAvailable();
bool explicitExitAvailable();
// Called by the session store and the pairing calls. Until relay tunnels exist, no relay
// listener starts; until direct candidates exist, none is announced.
void startRelayListeners(App& a, const std::shared_ptr<localSession>& s);
std::vector<Candidate> localCandidates(int port4, int port6);

}  // namespace pelicove
