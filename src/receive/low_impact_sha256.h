// SHA-256 of a finished file, read gently so that hashing a large video does not starve the PC.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace pelicove {

inline constexpr size_t kLowImpactBlock = 1'048'576;

// Reads the file in 1 MiB blocks and sleeps `pause` after each block that held data; returns the
// digest as 64 lower-case hexadecimal characters.
Result<std::string> lowImpactSHA256(const std::string& path,
                                    std::chrono::microseconds pause = std::chrono::milliseconds(1));

}  // namespace pelicove
