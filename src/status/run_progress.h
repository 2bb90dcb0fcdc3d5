// Progress of a trusted device's current automatic run, kept under StatusBoard::mu for the status
// line and the window.
#pragma once

#include <cstdint>
#include <string>

#include "status/status_board.h"

namespace pelicove {

// Sets the device's progress (completed limited to 0..total), then asks for a repaint. Nothing
// for an empty device id or a negative total.
void setAutoRunProgress(StatusBoard& a, const std::string& deviceID, int64_t total,
                        int64_t completed);
// Counts one more stored asset while the run is not yet complete; no repaint.
void noteAutoAssetCompleted(StatusBoard& a, const std::string& deviceID);

}  // namespace pelicove
