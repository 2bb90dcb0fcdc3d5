// The permission bits of the atomic write and of new folders, whatever the umask: Linux keeps
// them, Windows has none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "temp_dir.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;

// Sets the process umask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(AtomicWrite, WritesTheExactModeWhateverTheUmask) {
  struct Case {
    unsigned mode;
    mode_t umask;
  };
  for (auto c : {Case{0600, 022}, Case{0644, 077}, Case{0640, 0}}) {
    SCOPED_TRACE(c.mode);
    TempDir tmp;
    ScopedUmask mask(c.umask);
    fs::path file = tmp.path() / "settings.json";
    ASSERT_TRUE(platform::atomicWriteFile(file, std::string_view("{}"), c.mode).ok());
    EXPECT_EQ(readFile(file), "{}");
    EXPECT_EQ(modeOf(file), c.mode);
  }
}

TEST(MakeDirs, NewFoldersGetTheModeWhateverTheUmask) {
  TempDir tmp;
  ScopedUmask mask(022);
  fs::path deep = tmp.path() / "a" / "b" / "c";
  ASSERT_TRUE(platform::makeDirs(deep, 0700).ok());
  EXPECT_EQ(modeOf(tmp.path() / "a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
}

}  // namespace
}  // namespace pelicove
