/*
 * Turns the text of "settings.json" into settings and back. Loading reports no failure: what
 * cannot be read or parsed becomes the default. mergeAppSettings only builds text, so its caller
 * must hold reading, merging and writing together, or a change made in between is lost.
 */
#include "folders/settings.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"

namespace pelicove {

std::string encodeAppSettings(const appSettings& s) {
  return json::encodeIndented(s);
}

std::string mergeAppSettings(std::string_view existing, const SettingsChange& change) {
  auto merged = json::OrderedJson::parse(existing.begin(), existing.end(), nullptr,
                                         /*allow_exceptions=*/false);
  // With exceptions off, text that fails to parse gives a discarded value, which is not an object
  // either, so empty, broken and non-object text all end here.
  if (!merged.is_object()) merged = json::OrderedJson::object();
  if (change.folders) {
    merged["manualSaveDir"] = change.folders->manualSaveDir;
    merged["automaticSaveDir"] = change.folders->automaticSaveDir;
  }
  if (change.startAtLogin) merged["startAtLogin"] = *change.startAtLogin;
  return json::encodeIndented(merged);
}

bool loadStartAtLogin(const std::filesystem::path& dataDir) {
  auto text = platform::readFile(dataDir / "settings.json");
  if (!text) return true;
  auto settings = json::parse(*text);
  if (!settings || !settings->is_object()) return true;
  const json::Json* value = json::findKey(*settings, "startAtLogin");
  // The order matters: get<bool> is reached only for a boolean, since it throws on another type.
  return value == nullptr || !value->is_boolean() || value->get<bool>();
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
  // Each path is judged alone, so one unusable entry leaves the other folder as saved.
  if (savedPathUsable(settings->manualSaveDir)) folders.manual = cleanPath(settings->manualSaveDir);
  if (savedPathUsable(settings->automaticSaveDir))
    folders.automatic = cleanPath(settings->automaticSaveDir);
  return folders;
}

}  // namespace pelicove
