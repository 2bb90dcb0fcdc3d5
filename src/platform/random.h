// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

// Fills the buffer from the system's cryptographic source.
Status randomFill(std::span<uint8_t> out);
Result<Bytes> randomBytes(size_t n);
// n random bytes (at least 8) as lower-case hex; the current Unix time in nanoseconds, in hex,
// when the random source fails.
std::string randomHexID(size_t n);

}  // namespace pelicove::platform
