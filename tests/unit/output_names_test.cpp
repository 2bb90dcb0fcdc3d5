/*
 * Checks how a received file name becomes a path that neither the disk nor another reservation
 * holds. sanitizeName reduces the text to one usable name, reserveUniquePath picks a free variant
 * such as "IMG (1).JPG" and records it, and reservationKey gives the form in which reservations
 * are compared. The ReserveTest cases share one set of reservations within a test, so their
 * results depend on the order of the calls. loadReservedOutputPaths rebuilds the keys from saved
 * transfer states, so that unfinished files keep their paths after a restart.
 */
#include "transfer/output_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/utf8_path.h"
#include "sandbox_test.h"
#include "transfer/transfer_store.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// n times U+5199, three bytes each in UTF-8.
std::string kanji(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "\xe5\x86\x99";
  return out;
}

// What follows the last slash of either kind is kept, then spaces and dots at the ends go. If
// nothing is left the fixed name "Pelicove-file" stands in, but "///" becomes "_". A tab inside
// the name stays, while a NUL turns into an underscore.
TEST(SanitizeName, NamesFromThePhone) {
  struct Case {
    // A std::string, because one row holds a NUL that would end a C string; that row passes its
    // length, 7, for the same reason.
    std::string in;
    std::string want;
  };
  // Traces of the 230-byte limit: ".HEIC" takes 5 bytes and leaves 225, exactly 75 characters of
  // three bytes. Without an extension 230 / 3 gives 76 characters, 228 bytes. An ending of 40
  // letters is not kept as an extension, so that name is cut at 230. In the last row ".png" leaves
  // 226 bytes, 225 letters and one space, and the space is then trimmed.
  const Case cases[] = {
      {"  ../photos/IMG_0001.JPG  ", "IMG_0001.JPG"},
      {"C:\\DCIM\\a?b.png", "a_b.png"},
      {"...", "Pelicove-file"},
      {"     ", "Pelicove-file"},
      {"", "Pelicove-file"},
      {" .hidden. ", "hidden"},
      {"a:b*c.jpg", "a_b_c.jpg"},
      {std::string("a\0b.jpg", 7), "a_b.jpg"},
      {"x<y>\"z\"|w.txt", "x_y__z__w.txt"},
      {"photos/", "photos"},
      {"\\\\server\\share\\pic.heic", "pic.heic"},
      {"///", "_"},
      {"..", "Pelicove-file"},
      {"tab\there.jpg", "tab\there.jpg"},
      {"Fr\xc3\xbchling.jpg", "Fr\xc3\xbchling.jpg"},
      // Too long for a file system: cut to 230 bytes, on a character boundary, extension kept.
      {std::string(230, 'a'), std::string(230, 'a')},
      {std::string(300, 'a') + ".jpg", std::string(226, 'a') + ".jpg"},
      {kanji(100) + ".HEIC", kanji(75) + ".HEIC"},
      {kanji(90), kanji(76)},
      {std::string(250, 'b') + "." + std::string(40, 'c'), std::string(230, 'b')},
      {std::string(225, 'd') + "     x.png", std::string(225, 'd') + ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitizeName(c.in), c.want);
  }
}

TEST(ReservationKey, SameFileWrittenDifferentlyGivesOneKey) {
  // The doubled slash, "Pics/.." and "." are resolved, letters are lowered, and separators become
  // backslashes on any platform.
  EXPECT_EQ(reservationKey("/Save//Pics/../Pics/./IMG.JPG"), "\\save\\pics\\img.jpg");
  EXPECT_EQ(reservationKey("/save/pics/img.jpg"), reservationKey("/SAVE/Pics/IMG.jpg"));
  EXPECT_EQ(reservationKey("/save/pics/"), reservationKey("/save/pics"));
#ifdef _WIN32
  // As Windows writes folders; a drive's root keeps its separator.
  EXPECT_EQ(reservationKey("C:\\Save\\Pics\\"), reservationKey("c:/save/pics"));
  EXPECT_EQ(reservationKey("C:\\"), "c:\\");
#endif
}

class ReserveTest : public testing::SandboxTest {
 protected:
  // The override replaces the base SetUp, which would not run without this call.
  void SetUp() override {
    testing::SandboxTest::SetUp();
    dir = utf8Path(box.saveDir());
  }

  // Joins through a path, so the text has the platform's separator and can be compared with what
  // reserve returns.
  std::string in(const std::string& name) const {
    return utf8Path(pathFromUtf8(dir) / pathFromUtf8(name));
  }
  // Leaves a reservation behind, so asking twice for one name gives two different paths.
  std::string reserve(const std::string& name) {
    return reserveUniquePath(a->reservations, dir, name);
  }

  // A reference to the pointer itself, not to the App: it is bound at construction and still
  // follows whatever box.app holds after SetUp.
  std::unique_ptr<App>& a = box.app;
  std::string dir;
};

TEST_F(ReserveTest, ExistingEntriesAreTaken) {
  testing::writeFile(in("IMG.JPG"), "x");
  testing::writeFile(in("archive.tar.gz"), "x");
  testing::writeFile(in("README"), "x");
  fs::create_directories(pathFromUtf8(in("folder.mov")));

  struct Case {
    std::string name;
    std::string want;
  };
  // The counter goes before the last extension, hence "archive.tar (1).gz", or at the end if there
  // is none. The second "IMG.JPG" gets (2) although no file "IMG (1).JPG" exists, because the
  // first row reserved it. A folder blocks a name just as a file does.
  const Case cases[] = {
      {"IMG.JPG", "IMG (1).JPG"},
      {"IMG.JPG", "IMG (2).JPG"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},
      {"folder.mov", "folder (1).mov"},
      {"new.jpg", "new.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reserve(c.name), in(c.want));
  }

  // A link to nothing would still block the rename that publishes the file.
  std::error_code ec;
  fs::create_symlink(pathFromUtf8(in("missing")), pathFromUtf8(in("link.png")), ec);
  // Some systems refuse symlinks to ordinary users. The rows above have been checked by then, even
  // though the test is reported as skipped.
  if (ec) GTEST_SKIP() << "cannot create symlink: " << ec.message();
  EXPECT_EQ(reserve("link.png"), in("link (1).png"));
}

TEST_F(ReserveTest, ReservationsCollideInAnyLetterCaseAndSpelling) {
  EXPECT_EQ(reserve("IMG.JPG"), in("IMG.JPG"));
  // The caller's letter case is kept in the result; it is ignored only when names are compared.
  EXPECT_EQ(reserve("img.jpg"), in("img (1).jpg"));
  // The folder "sub" does not exist, so "..", too, is resolved from the text alone, and the
  // returned path has the plain spelling.
  EXPECT_EQ(reserveUniquePath(a->reservations, dir + "//sub/..", "Img.Jpg"), in("Img (2).Jpg"));
  // Nothing was created on disk: the reservations alone did this.
  EXPECT_TRUE(fs::is_empty(pathFromUtf8(dir)));
}

TEST_F(ReserveTest, ARepeatedNameGoesOnFromItsLastCounterAndAFreedPlainNameIsUsed) {
  testing::writeFile(in("IMG.JPG"), "x");
  EXPECT_EQ(reserve("IMG.JPG"), in("IMG (1).JPG"));
  EXPECT_EQ(reserve("IMG.JPG"), in("IMG (2).JPG"));
  testing::writeFile(in("IMG (3).JPG"), "x");
  // The last counter was 2 and 3 is on disk, so the search moves on to 4.
  EXPECT_EQ(reserve("IMG.JPG"), in("IMG (4).JPG"));
  // The counter belongs to one name; another name starts with its plain form.
  EXPECT_EQ(reserve("other.JPG"), in("other.JPG"));
  // The user removed the plain name's file: it is free again.
  fs::remove(pathFromUtf8(in("IMG.JPG")));
  EXPECT_EQ(reserve("IMG.JPG"), in("IMG.JPG"));
  // Using the plain name did not reset the counter, which goes on from 4.
  EXPECT_EQ(reserve("IMG.JPG"), in("IMG (5).JPG"));
  // Another letter case keeps clear of every name reserved in any case. "IMG (3).JPG" was only
  // written to disk: on a case-sensitive one its lower-case twin is free, on Windows' it is not.
  if (fs::exists(pathFromUtf8(in("img (3).jpg")))) {
    // Here the file "IMG (3).JPG" blocks 3 as well, so with 1, 2, 4 and 5 reserved the first free
    // number is 6.
    EXPECT_EQ(reserve("img.jpg"), in("img (6).jpg"));
    EXPECT_EQ(reserve("img.jpg"), in("img (7).jpg"));
  } else {
    // The lower-case name counts from its own start: plain, 1 and 2 are reserved, 3 is free, then
    // 4 and 5 are reserved and 6 follows.
    EXPECT_EQ(reserve("img.jpg"), in("img (3).jpg"));
    EXPECT_EQ(reserve("img.jpg"), in("img (6).jpg"));
  }
}

TEST_F(ReserveTest, AllCountersTakenFallsBackToTheClock) {
  {
    // The set is filled directly, so the test takes its mutex, and the block ends before reserve
    // is called.
    std::lock_guard lock(a->reservations.reserveMu);
    a->reservations.reservedOutputPaths.insert(reservationKey(in("IMG.JPG")));
    // With the plain name this makes 10000 keys: counters 1 to 9999 are taken.
    for (int n = 1; n < 10000; ++n)
      a->reservations.reservedOutputPaths.insert(
          reservationKey(in("IMG (" + std::to_string(n) + ").JPG")));
  }
  std::string got = utf8Path(pathFromUtf8(reserve("IMG.JPG")).filename());
  // "IMG-" and ".JPG" take 4 characters each, so more than 8 means there is something between
  // them, and the substr calls below stay in range.
  ASSERT_GT(got.size(), 8u);
  EXPECT_EQ(got.substr(0, 4), "IMG-");
  EXPECT_EQ(got.substr(got.size() - 4), ".JPG");
  // For "IMG-123.JPG", 11 characters, this looks at substr(4, 3), "123".
  EXPECT_EQ(got.substr(4, got.size() - 8).find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(ReserveTest, NameTooLongForTheFileSystemDoesNotHang) {
  std::string longName(400, 'n');
  longName += ".jpg";
  // The name has 404 bytes, over the 255 that common file systems allow, so looking it up can end
  // in an error. That must not count as taken, or the search would run through the counters. The
  // name is returned uncut: shortening is sanitizeName's part.
  EXPECT_EQ(reserve(longName), in(longName));
}

TEST_F(ReserveTest, ThreadsReservingOneNameGetDifferentPaths) {
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  // A spinning start gate: std::latch's wait can miss its wake-up with MinGW's libstdc++ under
  // Wine, and the test then hangs.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
      got[static_cast<size_t>(i)] = reserve("IMG.JPG");
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  EXPECT_TRUE(distinct.contains(in("IMG.JPG")));
  // Eight calls must use the plain name and counters 1 to 7, whichever thread gets which.
  EXPECT_TRUE(distinct.contains(in("IMG (7).JPG")));
}

// A state file as the transfer engine writes it, with one file per entry of files.
std::string stateJSON(const std::string& status, const std::string& files) {
  // Both arguments are pasted in as they stand, so files must already be JSON objects joined by
  // commas.
  return "{\n  \"TransferID\": \"transfer-01\",\n  \"SessionID\": \"session-0001\",\n"
         "  \"Status\": \"" +
         status + "\",\n  \"Files\": [" + files +
         "],\n  \"CreatedAt\": \"2026-01-02T03:04:05Z\",\n"
         "  \"UpdatedAt\": \"2026-01-02T03:04:05.5+01:00\",\n"
         "  \"AutoDeviceID\": \"\",\n  \"AutoLibraryID\": \"\"\n}";
}

// A JSON string: Windows paths hold backslashes.
std::string jsonText(const std::string& s) {
  // dump adds the quotes and the escapes, so callers must not put quotes around the result.
  return nlohmann::json(s).dump();
}

// Only finalPath is escaped; id must be text that needs no escaping.
std::string fileJSON(const std::string& id, const std::string& finalPath, bool completed) {
  return "{\"ID\": \"" + id +
         "\", \"Name\": \"n\", \"MIME\": \"image/jpeg\", \"PartPath\": \"p\"," +
         " \"FinalPath\": " + jsonText(finalPath) +
         ", \"Size\": 10, \"Offset\": 4, \"SHA256\": \"\"," +
         " \"Completed\": " + (completed ? "true" : "false") +
         ", \"Streaming\": false, \"AutoAssetKey\": \"\", \"AutoComponent\": 0," +
         " \"AutoComponentCount\": 0}";
}

TEST_F(ReserveTest, IncompleteFilesKeepTheirPathsAcrossARestart) {
  // Of these three files the first alone is reserved: the second is completed and the third has a
  // blank path.
  testing::writeFile(box.transferStatePath("transfer-01"),
                     stateJSON("paused", fileJSON("file-0001", in("IMG.JPG"), false) + "," +
                                             fileJSON("file-0002", in("DONE.JPG"), true) + "," +
                                             fileJSON("file-0003", "  ", false)));
  // The status does not matter: an incomplete file of a cancelled transfer still holds its path.
  testing::writeFile(box.transferStatePath("transfer-02"),
                     stateJSON("cancelled", fileJSON("file-0001", in("Cancelled.MOV"), false)));
  // Keys in another letter case still name the fields.
  testing::writeFile(
      box.transferStatePath("transfer-03"),
      R"({"files":[{"finalpath":)" + jsonText(in("lower.png")) + R"(,"completed":false}]})");
  // An unreadable state is passed over and does not stop the others from loading.
  testing::writeFile(box.transferStatePath("transfer-04"), "{not json");
  // "Completed" is text where a boolean belongs, so this file reserves nothing.
  testing::writeFile(
      box.transferStatePath("transfer-05"),
      R"({"Files":[{"FinalPath":)" + jsonText(in("typed.png")) + R"(,"Completed":"no"}]})");
  // A valid state, but not at a path that transferStatePath gives, so it is ignored.
  testing::writeFile(box.transferPath("stray.json"),
                     stateJSON("paused", fileJSON("f", in("x"), false)));

  auto keys = loadReservedOutputPaths(a->transfers);
  EXPECT_EQ(keys, (std::set<std::string>{reservationKey(in("IMG.JPG")),
                                         reservationKey(in("Cancelled.MOV")),
                                         reservationKey(in("lower.png"))}));

  a->reservations.reservedOutputPaths = keys;
  EXPECT_EQ(reserve("img.jpg"), in("img (1).jpg"));
  EXPECT_EQ(reserve("Cancelled.MOV"), in("Cancelled (1).MOV"));
  // A completed file holds no reservation, and none was written to disk here, so its plain name is
  // free.
  EXPECT_EQ(reserve("DONE.JPG"), in("DONE.JPG"));
}

TEST(LoadReservedOutputPaths, NoTransfersFolderGivesNone) {
  TempDir tmp;
  // A missing folder is the same as an empty one, not an error.
  EXPECT_TRUE(loadReservedOutputPaths(TransferStore(tmp.path() / "nowhere")).empty());
}

}  // namespace
}  // namespace pelicove
