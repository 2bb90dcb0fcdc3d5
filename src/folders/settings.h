// The two save folders kept in "settings.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelicove {

struct appSettings {
  std::string manualSaveDir;
  std::string automaticSaveDir;
  bool operator==(const appSettings&) const = default;
};

template <class V>
void fields(V& v, appSettings& t) {
  v("manualSaveDir", t.manualSaveDir);
  v("automaticSaveDir", t.automaticSaveDir);
}

// The file's text, indented by two spaces like the other state files.
std::string encodeAppSettings(const appSettings& s);

struct SaveFolders {
  std::string manual;
  std::string automatic;
};

// What one write of "settings.json" changes; every other key of the file keeps its value and
// place (a newer build's keys, the other setting).
struct SettingsChange {
  std::optional<appSettings> folders;
  std::optional<bool> startAtLogin;  // "startAtLogin"
};
// The file's next text: existing with the change applied, new keys after the old ones. Text
// that is not a JSON object starts afresh.
std::string mergeAppSettings(std::string_view existing, const SettingsChange& change);

// "startAtLogin" as the file holds it: true unless it is false there (absent, unreadable,
// malformed or of another type: true, as before the setting existed).
bool loadStartAtLogin(const std::filesystem::path& dataDir);

// Not blank, valid UTF-8 and without U+FFFD.
bool savedPathUsable(const std::string& path);
// Each folder falls back to defaultSave when the file is unreadable or the saved path unusable.
SaveFolders loadAppSettings(const std::filesystem::path& dataDir, const std::string& defaultSave);

}  // namespace pelicove
