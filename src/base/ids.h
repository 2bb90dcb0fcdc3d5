#pragma once

#include <string>
#include <string_view>

namespace pelicove {

// 8 to 100 characters, each an ASCII letter, digit, '-' or '_': safe as a key and in paths.
bool safeID(std::string_view text);
// Exactly 64 lower-case hexadecimal characters: the form of an asset key.
bool validAutoKey(std::string_view text);

}  // namespace pelicove
