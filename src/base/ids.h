#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelicove {

// 8 to 100 characters, each an ASCII letter, digit, '-' or '_': safe as a key and in paths.
bool safeID(std::string_view text);
// Exactly 64 lower-case hexadecimal characters: the form of an asset key.
bool validAutoKey(std::string_view text);
// n random bytes (at least 8) as lower-case hex; the current Unix time in nanoseconds, in hex,
// when the random source fails.
std::string randomHexID(size_t n);

}  // namespace pelicove
