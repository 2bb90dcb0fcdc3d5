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

}  // namespace pelicove
