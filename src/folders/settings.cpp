#include "folders/settings.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"

namespace pelicove {

std::string encodeAppSettings(const appSettings& s) {
  return json::encodeIndented(s);
}

bool savedPathUsable(const std::string& path) {
  std::string_view trimmed = trimSpace(path);
  return !trimmed.empty() && validUTF8(trimmed) &&
         trimmed.find("\xEF\xBF\xBD") == std::string_view::npos;
}

SaveFolders loadAppSettings(const std::filesystem::path& dataDir, const std::string& defaultSave) {
  SaveFolders folders{defaultSave, defaultSave};
  auto text = platform::readFile(dataDir / "settings.json");
  if (!text) return folders;
  auto settings = json::decode<appSettings>(*text);
  if (!settings) return folders;
  if (savedPathUsable(settings->manualSaveDir)) folders.manual = cleanPath(settings->manualSaveDir);
  if (savedPathUsable(settings->automaticSaveDir))
    folders.automatic = cleanPath(settings->automaticSaveDir);
  return folders;
}

}  // namespace pelicove
