// The saved folders read at start, cleaned as POSIX paths are.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "folders/settings.h"
#include "temp_dir.h"

namespace pelicove::testing {
namespace {

TEST(LoadAppSettings, SavedPathsAreUsedOnlyWhenUsableAndThenCleaned) {
  const std::string def = "/home/ana/Pictures/Pelicove";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    std::string manual, automatic;
  };
  // An unusable string costs only its own folder: a manual path of spaces falls back while "/a"
  // stays. A value of the wrong type, like broken JSON, discards the whole file, so "/b" is not
  // used beside the number 7. In "/a/x/../b" the ".." removes "x", giving "/a/b".
  const Case cases[] = {
      {"no file", std::nullopt, def, def},
      {"not JSON", "{\"manualSaveDir\": ", def, def},
      {"wrong type", R"({"manualSaveDir": 7, "automaticSaveDir": "/b"})", def, def},
      {"both usable", R"({"manualSaveDir": "/m", "automaticSaveDir": "/a"})", "/m", "/a"},
      {"manual of spaces only", R"({"manualSaveDir": "   ", "automaticSaveDir": "/a"})", def, "/a"},
      {"manual with U+FFFD", R"({"manualSaveDir": "/m/\ufffd", "automaticSaveDir": "/a"})", def,
       "/a"},
      {"automatic unusable, manual usable", R"({"manualSaveDir": "/m", "automaticSaveDir": " "})",
       "/m", def},
      {"automatic missing", R"({"manualSaveDir": "/m"})", "/m", def},
      {"trailing separator", R"({"manualSaveDir": "/m/photos/", "automaticSaveDir": "/a//"})",
       "/m/photos", "/a"},
      {"dot elements", R"({"manualSaveDir": "/m/./photos/.", "automaticSaveDir": "/a/x/../b"})",
       "/m/photos", "/a/b"},
      {"unknown keys ignored", R"({"other": 1, "manualSaveDir": "/m", "automaticSaveDir": "/a"})",
       "/m", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that "no file" and the rest never meet a settings file
    // left by another case.
    TempDir tmp;
    if (c.file) writeFile(tmp.path() / "settings.json", *c.file);
    // One default serves both folders, which is why either of them may come back as def.
    const SaveFolders folders = loadAppSettings(tmp.path(), def);
    EXPECT_EQ(folders.manual, c.manual);
    EXPECT_EQ(folders.automatic, c.automatic);
    if (c.file) {
      // Falling back or cleaning changes the loaded values only; even a broken file keeps its
      // exact bytes.
      EXPECT_EQ(readFile(tmp.path() / "settings.json"), *c.file);  // never rewritten
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
