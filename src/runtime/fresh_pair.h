#pragma once

#include <filesystem>

#include "runtime/lifecycle.h"

namespace pelicove {

inline constexpr const char* kFreshPairMarker = "require-fresh-pair-after-exit";

std::filesystem::path freshPairMarkerPath(const std::filesystem::path& dataDir);

// True when the marker left by an explicit exit is present; false on any error.
bool freshPairRequired(const std::filesystem::path& dataDir);

// A manual pairing after an explicit exit lets automatic transfers resume: clears the hold and
// removes the marker (a failed removal only means the next start is held again).
void allowAutomaticAfterFreshPair(Lifecycle& life, const std::filesystem::path& dataDir);

}  // namespace pelicove
