/*
 * Runs the platform's file functions on real files in a temporary folder and compares contents,
 * lengths, modes and error texts. Each test makes its own folder, so none relies on what another
 * left behind. Failure texts have the form "operation path: reason", and the expected reason is
 * chosen per system where Windows and POSIX answer differently. Partial files go through a whole
 * life: created at offset 0, closed, reopened at their length, then read back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "base/utf8_path.h"
#include "os_files.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/partial_file.h"
#include "temp_dir.h"

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using testing::kModesKept;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ErrorText, IsTheSystemsTextInLowerCase) {
  EXPECT_EQ(platform::errorText(ENOENT), "no such file or directory");
  EXPECT_EQ(platform::errorText(std::make_error_code(std::errc::permission_denied)),
            "permission denied");
  // The operation and path are put before the same lower-case reason that errorText gives for the
  // code alone.
  EXPECT_EQ(platform::osErrorText("sync", "/x/y.part", EIO), "sync /x/y.part: input/output error");
}

TEST(ReadFile, TellsAnAbsentFileFromOtherFailures) {
  TempDir tmp;
  // Longer than one read, so the pieces must join up in order.
  std::string big(200'000, '\0');
  // 31 is odd, so the low byte takes all 256 values before it repeats: i = 0 gives 0, i = 9 gives
  // 279, kept as 23. Zero bytes recur throughout, so a reader that stopped at a NUL would come
  // back short.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  writeFile(tmp.path() / "big", big);
  writeFile(tmp.path() / "empty", "");
  fs::create_directory(tmp.path() / "folder");

  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: fails
    std::string error;                   // of readFile when it fails
    bool absent = false;                 // readFileIfPresent gives nothing instead of failing
  };
  const std::string missing = utf8Path(tmp.path() / "missing");
  const std::string folder = utf8Path(tmp.path() / "folder");
#ifdef _WIN32
  // A folder cannot be opened as a file at all.
  const std::string folderError =
      "open " + folder + ": " + platform::win::windowsErrorText(ERROR_ACCESS_DENIED);
#else
  // POSIX lets a folder be opened for reading and fails only at the first read, so the operation
  // named here is "read", not "open".
  const std::string folderError = "read " + folder + ": is a directory";
#endif
  const Case cases[] = {
      {"big", big, ""},
      {"empty", "", ""},
      {"missing", std::nullopt, "open " + missing + ": " + testing::missingFileText(), true},
      {"folder", std::nullopt, folderError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tmp.path() / c.name;
    auto whole = platform::readFile(path);
    auto maybe = platform::readFileIfPresent(path);
    // This tests whether an expectation is set, not whether it has text: the "empty" case holds an
    // empty string and belongs to the successes.
    if (c.content) {
      ASSERT_TRUE(whole.ok()) << whole.error();
      EXPECT_EQ(*whole, *c.content);
      // Two layers: the Result tells failure from success, the optional inside it tells an absent
      // file from one that was read. Hence the double dereference below.
      ASSERT_TRUE(maybe.ok() && maybe->has_value());
      EXPECT_EQ(**maybe, *c.content);
      continue;
    }
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error(), c.error);
    // Only absence is forgiven. For "missing" the second reader succeeds with nothing, while for
    // "folder" both readers fail with the same text.
    if (c.absent) {
      ASSERT_TRUE(maybe.ok());
      EXPECT_FALSE(maybe->has_value());
    } else {
      ASSERT_FALSE(maybe.ok());
      EXPECT_EQ(maybe.error(), c.error);
    }
  }
}

TEST(PartialFile, AppendsAtTheOffsetAndReadsBack) {
  TempDir tmp;
  const std::string path = utf8Path(tmp.path() / "a.part");
  // A file that is not there is a successful answer without a length, not an error.
  EXPECT_EQ(platform::fileLength(path).value(), std::nullopt);

  auto created = platform::openPartialFile(path, 0);
  ASSERT_TRUE(created.ok()) << created.error();
  size_t written = 0;
  ASSERT_TRUE((*created)->append(asBytes("abc"), written).ok());
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE((*created)->sync().ok());
  ASSERT_TRUE((*created)->close().ok());
  if (kModesKept) {
    EXPECT_EQ(modeOf(path), 0600u);
  }

  // Resumed where the first writer stopped.
  auto resumed = platform::openPartialFile(path, 3);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  ASSERT_TRUE((*resumed)->append(asBytes("defg"), written).ok());
  // The count is that of this append alone: 4, though the variable still held 3 from the first
  // writer and the file is now 7 bytes long.
  EXPECT_EQ(written, 4u);
  // Lets go of the writer without calling close(); the 3 old and 4 new bytes must be in the file
  // all the same.
  resumed->reset();
  EXPECT_EQ(platform::fileLength(path).value(), 7);

  auto reader = platform::openFileReader(path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  std::string back;
  // Smaller than the 7 bytes in the file, so it takes at least three reads, and the pieces must
  // follow on from each other. A read of 0 bytes marks the end.
  uint8_t buf[3];
  for (;;) {
    auto n = (*reader)->read(buf);
    ASSERT_TRUE(n.ok()) << n.error();
    if (*n == 0) break;
    back.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_EQ(back, "abcdefg");
}

TEST(PartialFile, FailuresNameTheOperationAndThePath) {
  TempDir tmp;
  writeFile(tmp.path() / "plain", "x");
  const std::string under = utf8Path(tmp.path() / "plain" / "a.part");
  const std::string missing = utf8Path(tmp.path() / "missing" / "a.part");
  const std::string existing = utf8Path(tmp.path() / "plain");

#ifdef _WIN32
  // Windows names a path under a file as it names a missing folder: nothing is there.
  EXPECT_EQ(platform::fileLength(under).value(), std::nullopt);
  EXPECT_FALSE(platform::entryExists(under).value());
#else
  // A regular file stands where a folder is needed, which POSIX reports apart from a missing
  // entry. It must come out as an error, not as "no such file".
  EXPECT_EQ(platform::fileLength(under).error(), "stat " + under + ": not a directory");
  EXPECT_EQ(platform::entryExists(under).error(), "lstat " + under + ": not a directory");
#endif
  const std::string noFolder = testing::missingFolderText();
  // Offset 0 creates the file but not the folders above it.
  EXPECT_EQ(platform::openPartialFile(missing, 0).error(), "open " + missing + ": " + noFolder);
  EXPECT_EQ(platform::openFileReader(missing).error(), "open " + missing + ": " + noFolder);
  EXPECT_EQ(platform::createNewFile(existing).error(),
            "open " + existing + ": " + testing::existingFileText());
}

TEST(PartialFile, CreatingNewAndRemoving) {
  TempDir tmp;
  const fs::path path = tmp.path() / "copy.tmp";
  EXPECT_FALSE(platform::entryExists(path).value());
  auto file = platform::createNewFile(utf8Path(path));
  ASSERT_TRUE(file.ok()) << file.error();
  if (kModesKept) {
    EXPECT_EQ(modeOf(path), 0600u);
  }
  ASSERT_TRUE((*file)->close().ok());
  EXPECT_TRUE(platform::entryExists(path).value());

#ifndef _WIN32
  // A dangling link is an entry too: nothing may be published over it.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "link");
  EXPECT_TRUE(platform::entryExists(tmp.path() / "link").value());
#endif

  ASSERT_TRUE(platform::removeFile(path).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(platform::removeFile(path).ok());  // already gone
  fs::create_directory(tmp.path() / "folder");
#ifdef _WIN32
  const std::string notAFile = platform::win::windowsErrorText(ERROR_ACCESS_DENIED);
#else
  const std::string notAFile = "is a directory";
#endif
  // The folder is empty, so a general remove call would delete it; removeFile must refuse.
  EXPECT_EQ(platform::removeFile(tmp.path() / "folder").error(),
            "remove " + utf8Path(tmp.path() / "folder") + ": " + notAFile);
}

}  // namespace
}  // namespace pelicove
