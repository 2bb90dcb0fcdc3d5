// SHA-256 of a finished file, read gently so that hashing a large video does not starve the PC.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/crypto.h"

namespace pelicove {

inline constexpr size_t kLowImpactBlock = 1'048'576;

// Reads the file in 1 MiB blocks and sleeps `pause` after each block that held data; returns the
// digest as 64 lower-case hexadecimal characters.
Result<std::string> lowImpactSHA256(const std::string& path,
                                    std::chrono::microseconds pause = std::chrono::milliseconds(1));

// Feeds the first length bytes of the file to h in the same gentle manner: the part of a file
// that an earlier connection wrote, before the rest is hashed as it arrives. A file shorter than
// length is an error.
Status hashFilePrefix(const std::string& path, int64_t length, platform::Sha256& h,
                      std::chrono::microseconds pause = std::chrono::milliseconds(1));

}  // namespace pelicove
