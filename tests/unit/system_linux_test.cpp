// The desktop autostart entry Linux writes for ensureAutoStart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

using testing::readFile;

std::string entryFor(const std::string& execValue, const std::string& tryExecValue) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pelicove\n"
         "Exec=" +
         execValue +
         "\n"
         "TryExec=" +
         tryExecValue +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

class AutoStart : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root = tmp.path();
  fs::path configDir = root / "config";  // does not exist yet
  fs::path entry = configDir / "autostart" / "pelicove.desktop";
};

TEST_F(AutoStart, WritesAndRewritesTheEntry) {
  ensureAutoStart(configDir, "/opt/pelicove/bin/pelicove");
  EXPECT_EQ(readFile(entry),
            entryFor("\"/opt/pelicove/bin/pelicove\"", "/opt/pelicove/bin/pelicove"));

  std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nHidden=true\n";
  ensureAutoStart(configDir, "/opt/pelicove/bin/pelicove");
  EXPECT_EQ(readFile(entry),
            entryFor("\"/opt/pelicove/bin/pelicove\"", "/opt/pelicove/bin/pelicove"));
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
}

// The quoting rule escapes " ` $ \ with a backslash and doubles %; then, as for every string
// value, each backslash is written twice and control characters as \n \t \r. TryExec takes the
// path with the string escapes only.
TEST_F(AutoStart, QuotesTheExecutablePath) {
  struct Case {
    std::string path;
    std::string exec;
    std::string tryExec;
  } cases[] = {
      {"/home/a b/my \"app\"/pelicove", R"("/home/a b/my \\"app\\"/pelicove")",
       R"(/home/a b/my "app"/pelicove)"},
      {"/opt/$HOME/`x`/100%/pelicove", R"("/opt/\\$HOME/\\`x\\`/100%%/pelicove")",
       R"(/opt/$HOME/`x`/100%/pelicove)"},
      {"/opt/back\\slash/pelicove", R"("/opt/back\\\\slash/pelicove")",
       R"(/opt/back\\slash/pelicove)"},
      {"/opt/new\nline/pelicove", R"("/opt/new\nline/pelicove")", R"(/opt/new\nline/pelicove)"},
  };
  for (const auto& c : cases) {
    ensureAutoStart(configDir, c.path);
    EXPECT_EQ(readFile(entry), entryFor(c.exec, c.tryExec)) << c.path;
  }
}

TEST_F(AutoStart, FailuresAreIgnored) {
  // The config "folder" is a file: nothing can be written and nothing is thrown.
  std::ofstream(root / "blocked") << "x";
  ensureAutoStart(root / "blocked", "/opt/pelicove");
  ensureAutoStart(configDir, "");
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace pelicove::platform
