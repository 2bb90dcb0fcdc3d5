#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelicove {

// 8 to 100 characters, each an ASCII letter, digit, '-' or '_': safe as a key and in paths.
bool safeID(std::string_view text);
// Exactly 64 lower-case hexadecimal characters: the form of an asset key.
bool validAutoKey(std::string_view text);

// The session id of an automatic stream: "auto:<library id>:<device id>".
std::string autoSessionID(std::string_view libraryID, std::string_view deviceID);
// True for any id in the automatic form's prefix, well formed or not.
bool isAutoSessionID(std::string_view sessionID);

struct AutoSessionParts {
  std::string libraryID;
  std::string deviceID;
};
// The library id runs to the first ':' after the prefix; none unless the device id after it
// passes safeID.
std::optional<AutoSessionParts> parseAutoSessionID(std::string_view sessionID);

}  // namespace pelicove
