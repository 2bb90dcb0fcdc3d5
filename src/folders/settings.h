// The two save folders kept in "settings.json".
#pragma once

#include <filesystem>
#include <string>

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

// Not blank, valid UTF-8 and without U+FFFD.
bool savedPathUsable(const std::string& path);
// Each folder falls back to defaultSave when the file is unreadable or the saved path unusable.
SaveFolders loadAppSettings(const std::filesystem::path& dataDir, const std::string& defaultSave);

}  // namespace pelicove
