// The "Start at login" switch: the user's setting in "settings.json" and the desktop's autostart
// entry that follows it.
#pragma once

#include "folders/save_folders.h"

namespace pelicove {

inline constexpr char kStartAtLoginOn[] = "Start at login on";
inline constexpr char kStartAtLoginOff[] = "Start at login off";

bool startAtLogin(Folders& a) EXCLUDES(a.mu);

// Keeps the choice in "settings.json" (a failed write is logged, the choice holds for this run),
// puts the autostart entry in place or removes it (Folders::autoStart) and says so in the status
// line: kStartAtLoginOn (good) or kStartAtLoginOff (neutral). Switches take turns, so the entry
// always ends as the last one asked.
void setStartAtLogin(Folders& a, bool on) EXCLUDES(a.mu);

}  // namespace pelicove
