/*
 * Publishes a received file from its transfer folder under its final name in the save folder, and
 * checks what is left at both ends. The parameterized suite runs the same bodies against the
 * rename and the copy, which share one signature: source, destination and expected SHA-256 in hex.
 * Each test works in its own temporary folder, writes a source, publishes it, then looks at the
 * returned status and at the files on disk. Further tests cover what one way alone can show: the
 * file's identity after a rename, a hash mismatch after a copy, and a real second volume. The last
 * test checks the block-wise hashing of whole files against a hash taken in one go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/codec.h"
#include "os_files.h"
#include "platform/crypto.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/volume_space.h"
#include "receive/finalize_verified.h"
#include "test_support.h"

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif
#include "base/utf8_path.h"
#include "transfer/low_impact_sha256.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

std::string hexOf(std::string_view text) {
  return hexEncode(platform::sha256(asBytes(text)));
}

// The product takes paths as UTF-8 text; a path made straight from it is mangled on Windows.
bool exists(const std::string& utf8) {
  return fs::exists(pathFromUtf8(utf8));
}

fs::path folderOf(const std::string& utf8) {
  return pathFromUtf8(utf8).parent_path();
}

// Looks only at the direct entries of the folder. A missing folder counts as holding none, because
// the iterator would throw on it.
bool hasCopyTemp(const fs::path& dir) {
  if (!fs::exists(dir)) return false;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (utf8Path(e.path().filename()).starts_with(kCopyTempPrefix)) return true;
  }
  return false;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so a char goes through unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using Publish = Status (*)(const std::string&, const std::string&, const std::string&);

// Both ways of publishing: the rename, and the copy that another volume needs.
class Finalize : public ::testing::TestWithParam<Publish> {
 protected:
  Finalize() {
    src = utf8Path(tmp.path() / "data" / "file-0001.part");
    dst = utf8Path(tmp.path() / "save" / "IMG_0001.JPG");
    fs::create_directories(tmp.path() / "data");
    fs::create_directories(tmp.path() / "save");
  }
  testing::TempDir tmp;
  std::string src;
  std::string dst;
};

TEST_P(Finalize, PublishesTheVerifiedFile) {
  // 3,145,745 bytes: three times 1 MiB and 17 more, so the content does not end on a 1 MiB
  // boundary.
  const std::string content(3 * 1'048'576 + 17, 'p');
  writeFile(src, content);
  // The expected hash goes in with upper-case digits, which must be accepted too.
  ASSERT_TRUE(GetParam()(src, dst, upper(hexOf(content))).ok());
  EXPECT_EQ(readFile(dst), content);
  EXPECT_FALSE(exists(src));
  EXPECT_FALSE(hasCopyTemp(folderOf(dst)));
}

// The refusal must leave both files as they were: the one already there and the source, which is
// still the only copy of the received bytes.
TEST_P(Finalize, NeverReplacesAnExistingFile) {
  writeFile(src, "ours");
  writeFile(dst, "theirs");
  auto st = GetParam()(src, dst, hexOf("ours"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "destination file already exists");
  EXPECT_EQ(readFile(dst), "theirs");
  EXPECT_EQ(readFile(src), "ours");
  EXPECT_FALSE(hasCopyTemp(folderOf(dst)));
}

TEST_P(Finalize, CreatesAMissingDestinationFolder) {
  writeFile(src, "ours");
  // The fixture makes only "save", so the folder "new" has to be made by the publishing function.
  dst = utf8Path(tmp.path() / "save" / "new" / "IMG_0001.JPG");
  ASSERT_TRUE(GetParam()(src, dst, "").ok());
  EXPECT_EQ(readFile(dst), "ours");
}

// The verified file was dated when its photo was taken; the copy for another volume keeps that.
TEST_P(Finalize, KeepsTheVerifiedFilesCaptureTime) {
  writeFile(src, "ours");
  const auto taken = std::chrono::system_clock::time_point(std::chrono::seconds(1'563'121'805));
  // Set after the write, since writing the file would move its modification time again.
  ASSERT_TRUE(platform::setCaptureTime(src, taken).ok());
  ASSERT_TRUE(GetParam()(src, dst, hexOf("ours")).ok());
  const auto times = testing::fileTimes(pathFromUtf8(dst));
  EXPECT_EQ(times.modified, 1'563'121'805);
  // The creation time is optional and is compared only where one is reported.
  if (times.created) {
    EXPECT_EQ(*times.created, 1'563'121'805);
  }
}

// Save folders nested deep enough to pass the old 260-character limit of Windows paths.
TEST_P(Finalize, PublishesBeyondTheShortPathLimit) {
  // Each pass of the loop adds a separator and 40 letters, 41 characters, until the folder alone
  // has at least 300. The file name and its separator add 13 more.
  fs::path deep = tmp.path() / "save";
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  const fs::path longDst = deep / "IMG_0001.JPG";
  writeFile(src, "ours");
  auto st = GetParam()(src, utf8Path(longDst), hexOf("ours"));
  ASSERT_TRUE(st.ok()) << st.error();
  auto back = platform::readFile(longDst);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, "ours");
  EXPECT_FALSE(platform::entryExists(pathFromUtf8(src)).value());
  // The file goes before the folders, because RemoveDirectoryW takes only empty ones.
  ASSERT_TRUE(platform::removeFile(longDst).ok());
#ifdef _WIN32
  // The test's own tools cannot reach so deep: the folders go one by one, deepest first.
  for (fs::path at = deep; at != tmp.path(); at = at.parent_path())
    RemoveDirectoryW(platform::win::longPath(at).c_str());
#endif
}

// Named, so the test names stay the same from build to build.
INSTANTIATE_TEST_SUITE_P(RenameOrCopy, Finalize,
                         ::testing::Values(&finalizeVerifiedFile, &copyVerifiedFile),
                         [](const auto& param) {
                           // The function pointer picks the suffix, which gives names such as
                           // RenameOrCopy/Finalize.PublishesTheVerifiedFile/Rename.
                           return param.param == &finalizeVerifiedFile ? "Rename" : "Copy";
                         });

// A save folder deleted while a file arrived: the file is moved into a new folder, not copied.
TEST(RenameFinalize, MovesTheFileIntoASaveFolderRemovedMeanwhile) {
  testing::TempDir tmp;
  const fs::path src = tmp.path() / "data" / "file-0001.part";
  const fs::path dst = tmp.path() / "save" / "IMG_0001.JPG";
  // Only the source's folder is made; "save" is absent when the file is published.
  fs::create_directories(src.parent_path());
  writeFile(utf8Path(src), "ours");
  // A rename keeps the identity of a file while a copy makes a new one, so equal values before and
  // after show that the bytes were not copied.
  const std::string before = testing::fileIdentity(src);
  // Two empty identities would compare equal and prove nothing.
  ASSERT_NE(before, "");
  ASSERT_TRUE(finalizeVerifiedFile(utf8Path(src), utf8Path(dst), hexOf("ours")).ok());
  EXPECT_EQ(testing::fileIdentity(dst), before);
  EXPECT_EQ(readFile(utf8Path(dst)), "ours");
  EXPECT_FALSE(fs::exists(src));
}

// Reuses the folders and paths of Finalize for plain TEST_F tests. These have no parameter, so
// they must not call GetParam and name the copy function directly.
class CopyFinalize : public Finalize {};

TEST_F(CopyFinalize, FailuresLeaveNoTemporaryFileAndKeepTheSource) {
  struct Case {
    const char* name;
    bool withSource;
    std::string expected;
    // Only the start of the error is fixed; the rest may vary.
    const char* wantPrefix;
  };
  const Case cases[] = {
      {"copy differs from the verified hash", true, std::string(64, '0'),
       "SHA-256 mismatch after copying to destination drive"},
      {"source gone", false, "", "open verified source: open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves its source behind, so it is removed here before the case that must
    // have none. Removing a missing file is no error.
    fs::remove(pathFromUtf8(src));
    if (c.withSource) writeFile(src, "ours");
    auto st = copyVerifiedFile(src, dst, c.expected);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with(c.wantPrefix)) << st.error();
    EXPECT_FALSE(exists(dst));
    EXPECT_EQ(exists(src), c.withSource);
    EXPECT_FALSE(hasCopyTemp(folderOf(dst)));
  }
}

TEST_F(CopyFinalize, AFolderInTheWayOfTheDestinationIsReported) {
  writeFile(src, "ours");
  // A regular file stands where the destination needs a folder, so making that folder must fail.
  writeFile(tmp.path() / "save" / "file", "x");
  auto st = copyVerifiedFile(src, utf8Path(tmp.path() / "save" / "file" / "IMG.JPG"), "");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("create destination folder: ")) << st.error();
  EXPECT_EQ(readFile(src), "ours");
}

// The real thing: a save folder on another volume, so the rename is refused.
TEST(CrossVolumeFinalize, CopiesAcrossVolumes) {
  testing::TempDir tmp;
#ifdef _WIN32
  const fs::path shm = L"Z:\\dev\\shm";  // the host's, under Wine
#else
  const fs::path shm = "/dev/shm";
#endif
  const auto there = platform::volumeSpace(shm);
  const auto here = platform::volumeSpace(tmp.path());
  // The two lookups are tested before their volumes are compared, as a failed one has no value to
  // read. The skip comes before anything is made on the other volume.
  if (!fs::is_directory(shm) || !there || !here || there->volume == here->volume)
    GTEST_SKIP() << utf8Path(shm) << " is missing or on the same volume as the temporary folder";
  // The process number keeps test programs running at the same time out of each other's folder. It
  // lies outside tmp, so the test has to remove it itself.
  const fs::path saveDir = shm / ("pelicove-finalize-" + std::to_string(testing::processID()));
  fs::create_directories(saveDir);
  const std::string src = utf8Path(tmp.path() / "a.part");
  const std::string content(1'048'576 + 3, 'c');
  struct Case {
    const char* name;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {{"verified", hexOf(content), true},
                        {"hash differs", std::string(64, 'f'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since a successful publication takes the source away.
    writeFile(src, content);
    const std::string dst = utf8Path(saveDir / (std::string(c.name) + ".mov"));
    auto st = finalizeVerifiedFile(src, dst, c.expected);
    // The checks in this loop are not fatal: an ASSERT would return at once and leave the folder
    // on the other volume.
    EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error());
    EXPECT_EQ(exists(dst), c.ok);
    EXPECT_EQ(exists(src), !c.ok);
    EXPECT_FALSE(hasCopyTemp(saveDir));
  }
  fs::remove_all(saveDir);
}

TEST(LowImpactSHA256, HashesWholeFilesInBlocks) {
  testing::TempDir tmp;
  struct Case {
    const char* name;
    size_t size;
  };
  // No bytes, exactly 1 MiB and one byte more: the sizes at which a loop over blocks starts, stops
  // or needs another pass.
  const Case cases[] = {{"empty", 0}, {"one block", 1'048'576}, {"block and a byte", 1'048'577}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 31);
    const auto path = tmp.path() / c.name;
    writeFile(path, content);
    auto got = lowImpactSHA256(utf8Path(path));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, hexOf(content));
  }
  auto missing = lowImpactSHA256(utf8Path(tmp.path() / "missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("open ")) << missing.error();
}

}  // namespace
}  // namespace pelicove
