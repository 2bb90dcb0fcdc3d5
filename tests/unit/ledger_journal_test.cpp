#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "autobackup/component_records.h"
#include "autobackup/devices.h"
#include "autobackup/ledger.h"
#include "autobackup/ledger_journal_lines.h"
#include "base/codec.h"
#include "base/utf8_path.h"
#include "ledger_fixture.h"
#include "os_files.h"
#include "platform/crypto.h"
#include "platform/local_time.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

TEST(JournalLinesTest, DamagedAndTornLinesArePassedOverTheRestIsRead) {
  const std::string one = journalLine(1, R"({"op":"a"})");
  const std::string two = journalLine(2, R"({"op":"b"})");
  const std::string three = journalLine(3, R"({"op":"c"})");
  std::string flipped = two;
  flipped[flipped.size() - 3] ^= 1;
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint64_t> read;
    size_t damaged;
  };
  const Case cases[] = {
      {"whole lines", one + two + three, {1, 2, 3}, 0},
      {"torn last line", one + two + three.substr(0, three.size() - 1), {1, 2}, 1},
      {"torn inside the check", one + two.substr(0, 5), {1}, 1},
      {"a changed byte", one + flipped + three, {1, 3}, 1},
      {"another number", one + "9" + two.substr(1) + three, {1, 3}, 1},
      {"no check", one + "2 {\"op\":\"b\"}\n" + three, {1, 3}, 1},
      {"empty lines", "\n\n" + one, {1}, 2},
      {"nothing", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseJournal(c.text);
    std::vector<uint64_t> read;
    for (const auto& e : parsed.entries) read.push_back(e.seq);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(parsed.damaged, c.damaged);
  }
  EXPECT_EQ(parseJournal(two).entries.at(0).body, R"({"op":"b"})");
}

class LedgerJournalTest : public LedgerFixture {
 protected:
  void SetUp() override {
    LedgerFixture::SetUp();
    a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
    library = a->ledger.autoLedger->LibraryID;
    auto ack =
        registerAutoDevice(a->ledger, a->folders, a->now, kDevice, "Tom's iPhone", secretText(1));
    ASSERT_TRUE(ack.OK) << ack.Error;
  }

  transferState transfer() const {
    transferState t;
    t.AutoDeviceID = kDevice;
    t.AutoLibraryID = library;
    return t;
  }

  static fileState component(int n, int64_t index = 0) {
    fileState f;
    f.AutoAssetKey = key(n);
    f.AutoComponent = index;
    f.AutoComponentCount = 2;
    f.FinalPath = "/pictures/Tom/IMG_" + std::to_string(n) + ".HEIC";
    f.Size = 100 + n;
    f.SHA256 = std::string(64, 'e');
    return f;
  }

  void record(int n, int64_t index = 0) {
    const transferState t = transfer();
    const fileState f = component(n, index);
    EXPECT_TRUE(recordAutoComponent(a->ledger, a->board, a->now, &t, &f).ok());
  }

  // A file in the save folder and the publishing line of the component renamed to it.
  fileState published(int n, const std::string& verified, const std::string& onDisk) {
    fileState f = component(n);
    f.FinalPath = utf8Path(tmp.path() / "saved" / ("IMG_" + std::to_string(n) + ".JPG"));
    f.Size = static_cast<int64_t>(verified.size());
    fs::create_directories(tmp.path() / "saved");
    if (!onDisk.empty()) writeFile(f.FinalPath, onDisk);
    const std::string sum = hexEncode(platform::sha256(asBytes(verified)));
    EXPECT_TRUE(
        journalAutoComponentPublishing(a->ledger, transfer(), f, sum, platform::localTime(a->now()))
            .ok());
    return f;
  }

  bool stored(App& app, int n) {
    std::lock_guard lock(app.ledger.autoMu);
    return app.ledger.autoLedger->Devices.at(kDevice).Assets.contains(key(n));
  }

  static std::string key(int n) {
    std::string k = std::to_string(n);
    return std::string(64 - k.size(), '0') + k;
  }

  autoLedger inMemory() {
    std::lock_guard lock(a->ledger.autoMu);
    return *a->ledger.autoLedger;
  }

  uint64_t ledgerWrites() {
    std::lock_guard lock(a->ledger.autoLedgerWriteMu);
    return a->ledger.autoLedgerWrites;
  }

  std::vector<fs::path> unmatched() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(a->ledger.path().parent_path())) {
      if (utf8Path(e.path().filename()).starts_with("ledger.journal.unmatched-"))
        out.push_back(e.path());
    }
    return out;
  }

  static constexpr const char* kDevice = "device-01";
  std::string library;
};

// Nothing ends in order here: what the next start finds is what a crash would leave.
TEST_F(LedgerJournalTest, EveryKindOfChangeOutlivesACrashWithTheSecretSealed) {
  ASSERT_TRUE(
      updateAutoBaseline(a->ledger, a->now, kDevice, library, true, {key(2), key(1)}, false).ok());
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {key(3)}, true).ok());
  record(1, 0);
  record(1, 1);
  record(2, 0);
  ASSERT_TRUE(
      registerAutoDevice(a->ledger, a->folders, a->now, "device-02", "Ana's iPhone", secretText(2))
          .OK);
  EXPECT_EQ(ledgerText().find("device-02"), std::string::npos);

  const std::string journal = readFile(a->ledger.journal.file());
  EXPECT_EQ(journal.find(secretText(2)), std::string::npos);
  if (kModesKept) {
    EXPECT_EQ(fs::status(a->ledger.journal.file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  auto b = restart();
  EXPECT_EQ(*b->ledger.autoLedger, inMemory());
  const auto& device = b->ledger.autoLedger->Devices.at(kDevice);
  EXPECT_EQ(device.Baseline, (std::vector<std::string>{key(1), key(2), key(3)}));
  EXPECT_TRUE(device.Assets.at(key(1)).Completed);
  EXPECT_FALSE(device.Assets.at(key(2)).Completed);
  EXPECT_EQ(b->ledger.autoLedger->Devices.at("device-02").SharedSecret, secretText(2));
}

// A crash between the fold's write of ledger.json and its removal of the folded lines leaves
// lines that ledger.json already holds; a crash while moving lines aside leaves them twice.
TEST_F(LedgerJournalTest, LinesReadAgainAfterAFoldChangeNothing) {
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, true, {key(1)}, false).ok());
  record(1, 0);
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {key(2)}, false).ok());
  const std::string before = readFile(a->ledger.journal.file());
  ASSERT_TRUE(foldAutoLedgerJournal(a->ledger).ok());
  EXPECT_FALSE(fs::exists(a->ledger.journal.foldingFile()));
  record(1, 1);
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, true, {key(3)}, false).ok());
  const std::string after = readFile(a->ledger.journal.file());

  struct Case {
    const char* name;
    std::string folding, journal;
  };
  const Case cases[] = {
      {"folded lines left", before, after},
      {"lines in both files", before + after, after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(a->ledger.journal.foldingFile(), c.folding);
    writeFile(a->ledger.journal.file(), c.journal);
    auto b = restart();
    EXPECT_EQ(*b->ledger.autoLedger, inMemory());
    EXPECT_EQ(b->ledger.autoLedger->Devices.at(kDevice).Baseline, std::vector<std::string>{key(3)});
  }
}

// A run killed in the middle of a line leaves it torn; the next run's lines must not join it, or
// the first of them fails its check at every later start.
TEST_F(LedgerJournalTest, ATornLastLineIsCutSoTheNextRunsChangesSurvive) {
  record(1);
  const std::string line = journalLine(7, R"({"op":"component","deviceId":"device-01"})");
  std::ofstream(a->ledger.journal.file(), std::ios::app) << line.substr(0, line.size() / 2);
  a = restart();
  record(2);
  a = restart();  // as after a kill: nothing was folded
  EXPECT_TRUE(stored(*a, 1));
  EXPECT_TRUE(stored(*a, 2));
  EXPECT_EQ(readFile(a->ledger.journal.file()).back(), '\n');
}

// A run that stops between a component's rename and its own line leaves the publishing line: the
// next start records the file when it is at its path with the verified size and hash, and only
// then; the record is a line of its own, kept when the file goes later.
TEST_F(LedgerJournalTest, APublishedComponentWithoutItsLineIsRecordedAtTheNextStart) {
  const std::string photo = "the verified bytes of a photo";
  struct Case {
    const char* name;
    std::string onDisk;
    bool recorded;
  };
  const Case cases[] = {
      {"renamed", photo, true},
      {"never renamed", "", false},
      {"another file of that size", std::string(photo.size(), 'x'), false},
      {"another size", photo + "!", false},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fileState f = published(++n, photo, c.onDisk);
    a = restart();
    EXPECT_EQ(stored(*a, n), c.recorded);
    if (c.recorded) {
      auto rec = autoComponentAlreadyCompleted(a->ledger, kDevice, library, key(n), 0, 2, f.Size,
                                               hexEncode(platform::sha256(asBytes(photo))));
      ASSERT_TRUE(rec.has_value());
      EXPECT_EQ(rec->Path, f.FinalPath);
      EXPECT_EQ(rec->Name, "IMG_" + std::to_string(n) + ".JPG");
    }
    fs::remove(pathFromUtf8(f.FinalPath));
    a = restart();
    EXPECT_EQ(stored(*a, n), c.recorded);
  }
}

// A fold or a clean end moves the journal aside while a component may be in the middle of its
// rename: its publishing line goes into the new journal, or a stop right after would lose it.
TEST_F(LedgerJournalTest, AnOpenPublishingLineOutlivesAFoldAndACleanEnd) {
  const std::string photo = "bytes";
  struct Case {
    const char* name;
    Status (*moveAside)(LedgerStore&);
  };
  const Case cases[] = {{"fold", foldAutoLedgerJournal}, {"clean end", flushAutoLedgerNow}};
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record(++n);
    (void)published(++n, photo, photo);
    ASSERT_TRUE(c.moveAside(a->ledger).ok());
    EXPECT_FALSE(fs::exists(a->ledger.journal.foldingFile()));
    a = restart();
    EXPECT_TRUE(stored(*a, n - 1));
    EXPECT_TRUE(stored(*a, n));
  }
  // Once the component's own line is made, nothing of it is carried on.
  const fileState f = published(++n, photo, photo);
  const transferState t = transfer();
  fileState done = f;
  done.SHA256 = hexEncode(platform::sha256(asBytes(photo)));
  ASSERT_TRUE(recordAutoComponent(a->ledger, a->board, a->now, &t, &done).ok());
  ASSERT_TRUE(flushAutoLedgerNow(a->ledger).ok());
  EXPECT_FALSE(fs::exists(a->ledger.journal.file()));
}

TEST_F(LedgerJournalTest, AJournalOfAnotherLedgerIsKeptAsideNotApplied) {
  record(1);
  const std::string journal = readFile(a->ledger.journal.file());
  // The ledger file lost: a new ledger, with another library id, replaces it.
  fs::remove(a->ledger.path());
  auto b = restart();
  EXPECT_TRUE(b->ledger.autoLedger->Devices.empty());
  EXPECT_FALSE(fs::exists(a->ledger.journal.file()));
  ASSERT_EQ(unmatched().size(), 1u);
  EXPECT_EQ(readFile(unmatched()[0]), journal);

  // A ledger file of another library beside the journal.
  writeFile(b->ledger.journal.file(), journal);
  auto c = restart();
  EXPECT_TRUE(c->ledger.autoLedger->Devices.empty());
  EXPECT_EQ(unmatched().size(), 2u);
}

TEST_F(LedgerJournalTest, TheJournalIsFoldedAsItGrowsAndAtACleanEnd) {
  const uint64_t writes = ledgerWrites();
  // Well past the smallest journal that is folded.
  int n = 0;
  while (ledgerWrites() == writes && n < 5000) record(n++);
  settle();
  EXPECT_GT(ledgerWrites(), writes);
  EXPECT_LT(n, 5000);
  EXPECT_FALSE(fs::exists(a->ledger.journal.foldingFile()));
  EXPECT_EQ(*restart()->ledger.autoLedger, inMemory());

  record(n);
  ASSERT_TRUE(flushAutoLedgerNow(a->ledger).ok());
  EXPECT_FALSE(fs::exists(a->ledger.journal.file()));
  EXPECT_NE(ledgerText().find(key(n)), std::string::npos);
  const uint64_t atEnd = ledgerWrites();
  ASSERT_TRUE(flushAutoLedgerNow(a->ledger).ok());
  EXPECT_EQ(ledgerWrites(), atEnd);
  // A fold that the last line started and that waited behind the clean end finds nothing left.
  ASSERT_TRUE(foldAutoLedgerJournal(a->ledger).ok());
  EXPECT_EQ(ledgerWrites(), atEnd);
  EXPECT_EQ(*restart()->ledger.autoLedger, inMemory());
}

}  // namespace
}  // namespace pelicove::testing
