// Operations of subsystems that are not built yet, under the names start-up calls them by. Each
// is a harmless stand-in; the subsystem that builds the real one moves it out of here.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "app/app.h"

namespace pelicove {

int installFirewallRule();
std::unordered_map<std::string, std::set<std::string>> loadManualResumeTransfers(
    const std::filesystem::path& dataDir);
Status loadSessions(App& a);
void restoreSessions(App& a);
void createSession(App& a, bool quiet);
void autoRelayPollLoop(App& a);
void animationLoop(App& a);
void updatePolicyLoop(App& a);
// Whether the front end's "new" and "exit" commands can act yet.
bool sessionCreationAvailable();
bool explicitExitAvailable();

}  // namespace pelicove
