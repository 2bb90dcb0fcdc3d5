// The background loop behind the "…" animation and the moving progress panel.
#pragma once

#include <chrono>

#include "app/app.h"

namespace pelicove {

inline constexpr std::chrono::milliseconds kAnimationTick{450};

// Advances animTick every tick and asks for a repaint while a transfer runs or the headline is a
// waiting text. Returns once shuttingDown is set or the App's timer stops.
void animationLoop(App& a);

}  // namespace pelicove
