/*
 * Exercises the file helpers on real temporary folders: the atomic write, the rename that refuses
 * a taken name, and the making of nested folders. After most kinds of write the folder is listed,
 * so a forgotten temporary file shows up as an entry other than the target. Refused calls are
 * checked for what they leave untouched as well as for their error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "os_files.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(AtomicWrite, WritesContentAndLeavesNothingElse) {
  TempDir tmp;
  fs::path file = tmp.path() / "settings.json";
  ASSERT_TRUE(platform::atomicWriteFile(file, std::string_view("{\n  \"a\": 1\n}"), 0600).ok());
  EXPECT_EQ(readFile(file), "{\n  \"a\": 1\n}");
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path(), file) << "left behind: " << e.path();
  }
}

TEST(AtomicWrite, ReplacesAnExistingFileAndAStaleTemporary) {
  TempDir tmp;
  fs::path file = tmp.path() / "state.json";
  // The old content is longer than the new, so writing over it in place without cutting the file
  // would leave a visible tail.
  writeFile(file, "old content that is longer than the new one");
  // The old file starts with 0644, so finding 0600 later proves that the mode comes from the call
  // and not from the replaced file.
  fs::permissions(file, fs::perms(0644));
  writeFile(tmp.path() / "state.json.tmp", "left by a crash");

  ASSERT_TRUE(platform::atomicWriteFile(file, std::string_view("new"), 0600).ok());
  EXPECT_EQ(readFile(file), "new");
  // Permission bits are compared only on platforms that keep them.
  if (testing::kModesKept) {
    EXPECT_EQ(modeOf(file), 0600u);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "state.json.tmp"));
}

// Writers of one file never share a temporary file: what is left is one whole write.
TEST(AtomicWrite, ConcurrentWritersLeaveOneWholeVersion) {
  TempDir tmp;
  const fs::path file = tmp.path() / "state.json";
  std::vector<std::string> versions;
  // Each version has its own letter and its own length, from 1000 to 16000 bytes in steps of 3000,
  // so a mixture or a cut-off write equals none of them.
  for (int w = 0; w < 6; ++w) versions.push_back(std::string(1000 + 3000 * w, char('a' + w)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const auto& v : versions) {
    // Each thread refers to its element of versions, not to a copy; that holds because the vector
    // no longer changes once the threads start.
    writers.emplace_back([&, &v = v] {
      for (int i = 0; i < 100; ++i) {
        // Threads only count failures, in an atomic because all six add to it; the check follows
        // after the join.
        if (!platform::atomicWriteFile(file, std::string_view(v), 0600)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string left = readFile(file);
  EXPECT_NE(std::find(versions.begin(), versions.end(), left), versions.end())
      << "a mixture of " << left.size() << " bytes";
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path(), file) << "left behind: " << e.path();
  }
}

TEST(AtomicWrite, WritesEmptyData) {
  TempDir tmp;
  fs::path file = tmp.path() / "empty";
  ASSERT_TRUE(platform::atomicWriteFile(file, ByteView{}, 0600).ok());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(AtomicWrite, FailureLeavesNothingBehind) {
  TempDir tmp;
  // Missing folder: the temporary file cannot be created.
  fs::path missing = tmp.path() / "missing" / "state.json";
  auto st = platform::atomicWriteFile(missing, std::string_view("x"), 0600);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find(testing::missingFolderText()), std::string::npos) << st.error();
  // The write does not make missing parent folders; callers need makeDirs first.
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));

  // A folder in the way: the rename fails after the temporary file was written.
  fs::path blocked = tmp.path() / "blocked";
  // The folder is not empty, so it cannot be replaced by a rename, and its content must survive
  // the failed write.
  fs::create_directories(blocked / "inside");
  st = platform::atomicWriteFile(blocked, std::string_view("x"), 0600);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path(), blocked) << "left behind: " << e.path();
  }
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  TempDir tmp;
  fs::path from = tmp.path() / "a.part";
  fs::path to = tmp.path() / "a.jpg";
  writeFile(from, "first");
  ASSERT_TRUE(platform::renameNoReplace(from, to).ok());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(readFile(to), "first");

  writeFile(from, "second");
  // The target now exists, so the rename must fail and leave both files as they were: "second"
  // under the old name, "first" under the new.
  auto st = platform::renameNoReplace(from, to);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("exists"), std::string::npos) << st.error();
  EXPECT_EQ(readFile(from), "second");
  EXPECT_EQ(readFile(to), "first");
}

TEST(MakeDirs, CreatesMissingParents) {
  TempDir tmp;
  fs::path deep = tmp.path() / "a" / "b" / "c";
  ASSERT_TRUE(platform::makeDirs(deep, 0700).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // A folder that is already there counts as success, so callers may repeat the call.
  EXPECT_TRUE(platform::makeDirs(deep, 0700).ok());
  // Appending an empty component gives the path a trailing separator, which must not disturb the
  // creation.
  EXPECT_TRUE(platform::makeDirs(tmp.path() / "a" / "b" / "d" / "", 0755).ok());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "d"));
}

TEST(MakeDirs, FailsUnderARegularFile) {
  TempDir tmp;
  writeFile(tmp.path() / "file", "x");
  // An existing path is a success only if it is a folder; a regular file fails, both as the target
  // and as a parent.
  EXPECT_FALSE(platform::makeDirs(tmp.path() / "file", 0700).ok());
  EXPECT_FALSE(platform::makeDirs(tmp.path() / "file" / "sub", 0700).ok());
  EXPECT_FALSE(platform::makeDirs("", 0700).ok());
}

}  // namespace
}  // namespace pelicove
