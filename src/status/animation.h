// The background loop behind the "…" animation and the moving progress panel.
#pragma once

#include <chrono>

#include "status/status_board.h"

namespace pelicove {

inline constexpr std::chrono::milliseconds kAnimationTick{450};

// Advances animTick every tick and asks for a repaint while a transfer runs or the headline is a
// waiting text. Returns once the board is closed or its timer stops.
void animationLoop(StatusBoard& a);

}  // namespace pelicove
