// What the Windows file seams add to their contract: renames wait out a scanner's short hold,
// partial files keep other writers out, files get their creation time.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/utf8_path.h"
#include "os_files.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/partial_file.h"
#include "platform/volume_space.h"
#include "platform/windows/wide.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Holds a file open as a virus scanner does: readable by others, but neither writable nor
// renamable or removable while held.
class ScannerHold {
 public:
  // Sharing only reads is what blocks a rename: Windows needs FILE_SHARE_DELETE from every open
  // handle for that. The file is opened before the thread starts, so the hold is in place once the
  // constructor returns.
  ScannerHold(const fs::path& path, std::chrono::milliseconds for_) {
    h_ = CreateFileW(win::longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Released from another thread, because the test's own thread is inside the rename while the
    // hold runs out.
    releaser_ = std::thread([this, for_] {
      std::this_thread::sleep_for(for_);
      CloseHandle(h_);
    });
  }
  // Waits for the rest of the hold. The thread uses this object's handle, so it must have finished
  // before the object goes away.
  ~ScannerHold() { releaser_.join(); }
  ScannerHold(const ScannerHold&) = delete;
  ScannerHold& operator=(const ScannerHold&) = delete;
  // Tells whether the open succeeded, not whether the hold still lasts: the handle's value is not
  // reset on release.
  bool holding() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  // Set before the thread starts and only read afterwards, so it needs no lock.
  HANDLE h_;
  std::thread releaser_;
};

TEST(WindowsRename, AShortHoldIsWaitedOutALongOneFailsWithTheSystemsReason) {
  struct Case {
    const char* name;
    bool replace;
    bool holdTarget;  // else the source is held
    std::chrono::milliseconds hold;
    bool ok;
  };
  // Publishing uses renameNoReplace and has no target beforehand; a state file uses renameReplace
  // over an old one. A hold of 300 ms must be waited out, while 3500 ms is longer than the rename
  // is willing to wait.
  const Case cases[] = {
      {"publish, source held briefly", false, false, 300ms, true},
      {"state file, source held briefly", true, false, 300ms, true},
      {"state file, target held briefly", true, true, 300ms, true},
      {"publish, source held too long", false, false, 3500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path from = tmp.path() / "a.part";
    const fs::path to = tmp.path() / "a.jpg";
    writeFile(from, "new");
    if (c.replace) writeFile(to, "old");
    const auto started = std::chrono::steady_clock::now();
    Status st;
    {
      // Leaving the block joins the releaser, so no handle is open any more when the temporary
      // folder is removed.
      ScannerHold hold(c.holdTarget ? to : from, c.hold);
      ASSERT_TRUE(hold.holding());
      st = c.replace ? renameReplace(from, to) : renameNoReplace(from, to);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.ok) {
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(readFile(to), "new");
      EXPECT_FALSE(fs::exists(from));
      EXPECT_GE(took, c.hold);
    } else {
      ASSERT_FALSE(st.ok());
      // The error names both paths and ends with the system's text for the sharing violation, so
      // the cause of the last refusal survives the retries. The source must still be there with
      // its content.
      EXPECT_EQ(st.error(), "rename " + utf8Path(from) + " " + utf8Path(to) + ": " +
                                win::windowsErrorText(ERROR_SHARING_VIOLATION));
      EXPECT_GE(took, 3s);
      EXPECT_EQ(readFile(from), "new");
    }
  }
}

// A refusal that no waiting cures is reported at once.
TEST(WindowsRename, AnExistingTargetOrMissingSourceFailsAtOnce) {
  TempDir tmp;
  writeFile(tmp.path() / "a.part", "new");
  writeFile(tmp.path() / "a.jpg", "old");
  fs::create_directory(tmp.path() / "folder");
  const auto started = std::chrono::steady_clock::now();
  // Three refusals: the target exists and may not be replaced, the source is missing, and the
  // target is a folder. The limit of 1 s covers all three together.
  EXPECT_FALSE(renameNoReplace(tmp.path() / "a.part", tmp.path() / "a.jpg").ok());
  EXPECT_FALSE(renameReplace(tmp.path() / "missing", tmp.path() / "b.jpg").ok());
  EXPECT_FALSE(renameReplace(tmp.path() / "a.part", tmp.path() / "folder").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(readFile(tmp.path() / "a.jpg"), "old");
}

TEST(WindowsPartialFile, WaitsForAnotherWriterThenKeepsWritersOut) {
  TempDir tmp;
  const std::string path = utf8Path(tmp.path() / "a.part");
  auto first = openPartialFile(path, 0);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE((*first)->exclusive());
  size_t written = 0;
  ASSERT_TRUE((*first)->append(asBytes("abc"), written).ok());

  // The stream that took the transfer over waits while the old one finishes its write.
  std::thread oldStream([&] {
    // The pause lets the opening below meet a file that is still held; closing it is what lets the
    // second stream in.
    std::this_thread::sleep_for(200ms);
    (void)(*first)->close();
  });
  // The 3 is the length of "abc", where the second stream carries on: its "de" lands behind that
  // and the file reads "abcde".
  auto second = openPartialFile(path, 3);
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the whole process.
  oldStream.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE((*second)->exclusive());
  ASSERT_TRUE((*second)->append(asBytes("de"), written).ok());

  // Readers, a rename and a third writer meanwhile: only the writer is refused.
  EXPECT_EQ(readFile(path), "abcde");
  // This open shares reading, writing and deleting, so it objects to nothing itself; a refusal has
  // to come from what the partial file's own handle denies to others.
  HANDLE writer = CreateFileW(win::longPath(std::string_view(path)).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  const fs::path moved = tmp.path() / "moved.part";
  EXPECT_TRUE(renameReplace(pathFromUtf8(path), moved).ok());
  // An open handle follows its file through the rename, so the "f" lands in moved.part and makes
  // it "abcdef".
  ASSERT_TRUE((*second)->append(asBytes("f"), written).ok());
  ASSERT_TRUE((*second)->close().ok());
  EXPECT_EQ(readFile(moved), "abcdef");
}

TEST(WindowsFileTimes, CaptureTimeSetsCreationAndModificationAndCopiesBoth) {
  TempDir tmp;
  const std::string a = utf8Path(tmp.path() / "a.jpg");
  const std::string b = utf8Path(tmp.path() / "b.jpg");
  writeFile(a, "a");
  writeFile(b, "b");
  // Given in whole seconds since the Unix epoch, the unit in which the times are read back below.
  const auto taken = std::chrono::system_clock::time_point(1'563'121'805s);
  ASSERT_TRUE(setCaptureTime(a, taken).ok());
  auto times = testing::fileTimes(pathFromUtf8(a));
  EXPECT_EQ(times.modified, 1'563'121'805);
  EXPECT_EQ(times.created, 1'563'121'805);

  // The second file was created just now, so both of its times must come from the first.
  ASSERT_TRUE(copyCaptureTime(a, b).ok());
  times = testing::fileTimes(pathFromUtf8(b));
  EXPECT_EQ(times.modified, 1'563'121'805);
  EXPECT_EQ(times.created, 1'563'121'805);

  const std::string missing = utf8Path(tmp.path() / "missing.jpg");
  // The two errors name different steps: setting fails on the file itself, while copying already
  // fails at reading the source's times, hence "stat".
  EXPECT_EQ(setCaptureTime(missing, taken).error(),
            "set file time " + missing + ": " + testing::missingFileText());
  EXPECT_EQ(copyCaptureTime(missing, b).error(),
            "stat " + missing + ": " + testing::missingFileText());
}

TEST(WindowsVolumeSpace, OneVolumeForEveryFolderOnIt) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "a");
  writeFile(tmp.path() / "file", "x");
  auto here = volumeSpace(tmp.path());
  ASSERT_TRUE(here.ok()) << here.error();
  EXPECT_GT(here->totalBytes, 0);
  EXPECT_GE(here->totalBytes, here->freeBytes);
  // None of these needs to be an existing folder: "not/made/yet" is missing altogether and
  // "file/below" leads through a regular file. Both must still report the volume they would lie
  // on.
  for (const fs::path& p :
       {tmp.path() / "a", tmp.path() / "not" / "made" / "yet", tmp.path() / "file" / "below"}) {
    SCOPED_TRACE(utf8Path(p));
    auto v = volumeSpace(p);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->volume, here->volume);
  }
  // A mount the system will not describe (the host's /dev/shm under Wine) still has its room
  // and is another volume.
  const fs::path mount = L"Z:\\dev\\shm";
  // Checked only where this folder exists; elsewhere the test ends with the loop above.
  if (fs::is_directory(mount)) {
    auto there = volumeSpace(mount);
    ASSERT_TRUE(there.ok()) << there.error();
    EXPECT_GT(there->totalBytes, 0);
    EXPECT_NE(there->volume, here->volume);
  }
}

// The zone's clocks and the instants agree both ways, from the system's zone and from TZ alike.
TEST(WindowsLocalTime, WallClockAndInstantAgreeInEitherZone) {
  // The last instant is beyond 2'147'483'647, the largest signed 32-bit value, so the seconds need
  // 64 bits all the way.
  const int64_t instants[] = {631'152'000, 1'563'121'805, 1'609'459'199, 1'711'846'800,
                              4'102'444'799};
  // Uses whichever zone is in force when it is called, so the same checks serve both zones.
  auto roundTrip = [&] {
    for (const int64_t at : instants) {
      SCOPED_TRACE(at);
      const auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(at));
      const int32_t offset = localOffsetAt(tp);
      // Offsets are expected in whole quarters of an hour, which are 900 s.
      EXPECT_EQ(offset % 900, 0);
      EXPECT_EQ(localTime(tp).offsetSeconds, offset);
      // The wall clock is passed as seconds too, shifted by the offset: at three hours east,
      // 1'563'121'805 becomes 1'563'132'605 and must lead back to the same instant.
      EXPECT_EQ(fromLocalWallTime(at + offset), tp);
    }
  };
  roundTrip();
  const char* old = std::getenv("TZ");
  // Copied, because the pointer from getenv may no longer be valid once the environment is
  // changed.
  const std::string saved = old ? old : "";
  ::_putenv_s("TZ", "PCT-3");
  ::_tzset();
  // The sign in TZ counts westward, so "PCT-3" lies three hours east of UTC and the offset is
  // +10'800 s.
  EXPECT_EQ(localOffsetAt(std::chrono::system_clock::time_point(1'563'121'805s)), 3 * 3600);
  roundTrip();
  ::_putenv_s("TZ", saved.c_str());
  ::_tzset();
}

}  // namespace
}  // namespace pelicove::platform

#endif
