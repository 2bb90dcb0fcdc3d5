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

// The save-folder choice: the manual folder, or the automatic one.
void changeSaveFolder(App& a, bool automaticFolder);
// Asks for the firewall rule that lets phones reach the listeners.
void enableFirewallAccess(App& a);
// Checks the firewall rule once the window is up; sets App::firewallMissing.
void checkFirewallRuleForUI(App& a);

}  // namespace pelicove
