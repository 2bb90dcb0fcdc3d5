// The desktop's autostart entry as a start of the receiver wants it.
#pragma once

#include <functional>

#include "runtime/config.h"

namespace pelicove {

// Writes the entry when the environment allows one (Config::autostart, off with
// PELICOVE_AUTOSTART=0) and wanted holds; removes one found otherwise. Where the entry is no
// choice of the user's (Config::startAtLoginChoice false) wanted is not asked. Failures are
// ignored, as the entry's own are.
void applyAutoStart(const Config& config, bool wanted);

// Folders::autoStart for config, which must outlive it.
std::function<void(bool on)> productionAutoStart(const Config& config);

}  // namespace pelicove
