// Draws the pairing QR code in a terminal with Unicode half blocks: one character cell holds two
// modules, one above the other, dark on a light quiet zone, so a phone can scan it off the screen.
#pragma once

#include <string>

#include "base/bytes.h"

namespace pelicove {

inline constexpr int kTerminalQuietZone = 4;  // modules

// bgra: 4 bytes per pixel, rows top to bottom, as the window draws it. Finds the module grid from
// the top-left finder pattern and samples each module's centre. Empty when no QR symbol is found.
std::string qrTerminalText(const Bytes& bgra, int width, int height);

}  // namespace pelicove
