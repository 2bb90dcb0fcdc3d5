/*
 * Turns the saved settings into the two save folders: both begin as the default, and each gives
 * way on its own only to a stored path that passes savedPathUsable, so a missing or undecodable
 * file yields the defaults.
 */
#include "app/settings.h"

#include <fstream>
#include <iterator>

#include "base/json.h"
#include "base/text.h"

namespace pelicove {

std::string encodeAppSettings(const appSettings& s) {
  return json::encodeIndented(s);
}

bool savedPathUsable(const std::string& path) {
  std::string_view trimmed = trimSpace(path);
  // These three bytes are U+FFFD, the replacement character; it is valid UTF-8, so validUTF8 alone
  // would let such a path through.
  return !trimmed.empty() && validUTF8(trimmed) &&
         trimmed.find("\xEF\xBF\xBD") == std::string_view::npos;
}

SaveFolders loadAppSettings(const std::filesystem::path& dataDir, const std::string& defaultSave) {
  SaveFolders folders{defaultSave, defaultSave};
  std::ifstream in(dataDir / "settings.json", std::ios::binary);
  if (!in) return folders;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = json::decode<appSettings>(text);
  if (!settings) return folders;
  if (savedPathUsable(settings->manualSaveDir)) folders.manual = cleanPath(settings->manualSaveDir);
  if (savedPathUsable(settings->automaticSaveDir))
    folders.automatic = cleanPath(settings->automaticSaveDir);
  return folders;
}

}  // namespace pelicove
