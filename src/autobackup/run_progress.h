// Progress of a trusted device's current automatic run, kept under App::mu for the status line
// and the window.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"

namespace pelicove {

// Sets the device's progress (completed limited to 0..total), then asks for a repaint. Nothing
// for an empty device id or a negative total.
void setAutoRunProgress(App& a, const std::string& deviceID, int64_t total, int64_t completed);
// Counts one more stored asset while the run is not yet complete; no repaint.
void noteAutoAssetCompleted(App& a, const std::string& deviceID);

}  // namespace pelicove
