#pragma once

#include <filesystem>

namespace pelicove {

inline constexpr const char* kFreshPairMarker = "require-fresh-pair-after-exit";

// True when the marker left by an explicit exit is present; false on any error.
bool freshPairRequired(const std::filesystem::path& dataDir);

}  // namespace pelicove
