/*
 * Exercises the automatic-transfer ledger's device functions through one app instance: registering
 * a phone, gathering its baseline of photo keys, recording received components and answering which
 * assets are complete. Each test starts from a ledger made in SetUp, and all but the registration
 * tests register a device first, since baselines and records hang on a known device id and the
 * matching library id. Results are checked in the ledger in memory, in its file's text, or in a
 * second app from restart(), which sees what reached the disk. Ledger state is read under autoMu
 * and run progress under the board's own mutex.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "autobackup/component_records.h"
#include "autobackup/devices.h"
#include "base/strformat.h"
#include "base/utf8_path.h"
#include "ledger_fixture.h"
#include "platform/append_file.h"
#include "status/run_progress.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// baseline(), tryRecord() and progress() look up this id, so a test that uses them has to register
// under it, as registerDevice() does by default.
constexpr const char* kDevice = "device-01";

class DevicesTest : public LedgerFixture {
 protected:
  void SetUp() override {
    LedgerFixture::SetUp();
    // Set before any test body runs, because the helpers dereference autoLedger without checking
    // it.
    a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
    library = a->ledger.autoLedger->LibraryID;
  }

  // A failed ASSERT leaves just this helper, not the test that called it; the test then runs on
  // without a device.
  void registerDevice(const std::string& id = kDevice) {
    auto ack = registerAutoDevice(a->ledger, a->folders, a->now, id, "Tom's iPhone", secretText(1));
    ASSERT_TRUE(ack.OK) << ack.Error;
  }

  // Returns a copy, so callers can compare it after the lock is gone. at() throws if kDevice has
  // not been registered.
  std::vector<std::string> baseline() {
    std::lock_guard lock(a->ledger.autoMu);
    return a->ledger.autoLedger->Devices.at(kDevice).Baseline;
  }

  // A verified file of an automatic transfer of kDevice.
  void record(const std::string& asset, int64_t component, int64_t count,
              const std::string& sha = std::string(64, 'e')) {
    auto st = tryRecord(asset, component, count, sha);
    EXPECT_TRUE(st.ok()) << st.error();
  }
  // Path and size are derived from the component number, and later expectations count on that:
  // component 2 becomes IMG_2.HEIC with size 102. The Status is returned for tests in which
  // recording has to fail.
  Status tryRecord(const std::string& asset, int64_t component, int64_t count,
                   const std::string& sha = std::string(64, 'e')) {
    transferState t;
    t.AutoDeviceID = kDevice;
    t.AutoLibraryID = library;
    fileState f;
    f.AutoAssetKey = asset;
    f.AutoComponent = component;
    f.AutoComponentCount = count;
    f.FinalPath = "/pictures/Tom/IMG_" + std::to_string(component) + ".HEIC";
    f.Size = 100 + component;
    f.SHA256 = sha;
    return recordAutoComponent(a->ledger, a->board, a->now, &t, &f);
  }

  // operator[] adds an empty entry when the device has no run, so asking early gives default
  // values instead of throwing.
  autoRunProgress progress() {
    std::lock_guard lock(a->board.mu);
    return a->board.autoRunProgress[kDevice];
  }

  std::string library;
};

TEST_F(DevicesTest, RefusedRegistrationsStoreNothing) {
  struct Case {
    const char* name;
    std::string id;
    std::string deviceName;
    std::string secret;
    const char* error;
  };
  // The first three cases break the secret in different ways. 32 bytes make 44 base64 characters
  // ending in one '=', so cutting at 43 drops the padding and nothing else. The last three have a
  // good secret, which leaves the name or the id as the reason for the refusal.
  const Case cases[] = {
      {"secret of 31 bytes", kDevice, "Phone", base64Encode(Bytes(31, 1)),
       "invalid automatic transfer key"},
      {"secret not base64", kDevice, "Phone", "not*base64", "invalid automatic transfer key"},
      {"secret without padding", kDevice, "Phone", secretText(1).substr(0, 43),
       "invalid automatic transfer key"},
      {"name of spaces only", kDevice, "   ", secretText(1), "invalid iPhone identity"},
      {"device id too short", "dev-1", "Phone", secretText(1), "invalid iPhone identity"},
      {"device id with a slash", "device/01", "Phone", secretText(1), "invalid iPhone identity"},
  };
  const std::string before = ledgerText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ack = registerAutoDevice(a->ledger, a->folders, a->now, c.id, c.deviceName, c.secret);
    EXPECT_FALSE(ack.OK);
    EXPECT_EQ(ack.Error, c.error);
    // A refusal must not reveal the library id or name a folder as if one had been assigned.
    EXPECT_TRUE(ack.LibraryID.empty() && ack.FolderName.empty());
  }
  std::lock_guard lock(a->ledger.autoMu);
  EXPECT_TRUE(a->ledger.autoLedger->Devices.empty());
  EXPECT_EQ(ledgerText(), before);
}

TEST_F(DevicesTest, ReRegistrationRenewsNameAndSecretAndKeepsTheRest) {
  // The spaces around the name are there to be trimmed: the folder becomes "Tom's iPhone".
  auto first =
      registerAutoDevice(a->ledger, a->folders, a->now, kDevice, "  Tom's iPhone ", secretText(1));
  ASSERT_TRUE(first.OK) << first.Error;
  EXPECT_EQ(first.LibraryID, library);
  EXPECT_EQ(first.FolderName, "Tom's iPhone");
  EXPECT_TRUE(fs::is_directory(pathFromUtf8(a->folders.autoSaveDir) / "Tom's iPhone"));
  // A baseline key and a recorded asset are put in place first, so that the second registration
  // has something it could wrongly erase.
  ASSERT_TRUE(
      updateAutoBaseline(a->ledger, a->now, kDevice, library, true, {assetKey('a')}, true).ok());
  record(assetKey('b'), 0, 1);
  Time created;
  {
    std::lock_guard lock(a->ledger.autoMu);
    created = a->ledger.autoLedger->Devices.at(kDevice).CreatedAt;
  }

  // The clock is frozen one hour ahead. UpdatedAt can then be compared strictly with CreatedAt,
  // however quickly the two registrations follow each other.
  auto later = a->now();
  a->now = [later] { return later + std::chrono::hours(1); };
  auto second =
      registerAutoDevice(a->ledger, a->folders, a->now, kDevice, "Tom's new iPhone", secretText(2));
  ASSERT_TRUE(second.OK) << second.Error;
  // The folder stays with the first name although the device name changes, so one phone's pictures
  // are not split over two folders.
  EXPECT_EQ(second.FolderName, "Tom's iPhone");

  // The acknowledged registration is already in the file.
  auto b = restart();
  const auto& d = b->ledger.autoLedger->Devices.at(kDevice);
  EXPECT_EQ(d.DeviceName, "Tom's new iPhone");
  EXPECT_EQ(d.SharedSecret, secretText(2));
  EXPECT_EQ(d.FolderName, "Tom's iPhone");
  EXPECT_EQ(d.Baseline, std::vector<std::string>{assetKey('a')});
  EXPECT_TRUE(d.Assets.contains(assetKey('b')));
  EXPECT_EQ(d.CreatedAt, created);
  EXPECT_GT(d.UpdatedAt, created);
  // The reloaded ledger returned this secret as text above, yet the file must not contain that
  // text.
  EXPECT_EQ(ledgerText().find(secretText(2)), std::string::npos);
}

TEST_F(DevicesTest, RegistrationWithoutLedgerMakesOne) {
  {
    std::lock_guard lock(a->ledger.autoMu);
    // With no ledger in memory, registration has to create one with a fresh library id. The
    // fixture's library member is out of date from here on, hence the comparison for inequality.
    a->ledger.autoLedger.reset();
  }
  auto ack = registerAutoDevice(a->ledger, a->folders, a->now, kDevice, "Phone", secretText(1));
  ASSERT_TRUE(ack.OK) << ack.Error;
  EXPECT_EQ(ack.LibraryID.size(), 32u);
  EXPECT_NE(ack.LibraryID, library);
}

TEST_F(DevicesTest, BaselineChunksGatherIntoASortedSetOfKeys) {
  registerDevice();
  const std::string A = assetKey('a'), B = assetKey('b'), C = assetKey('c');
  // The flag before the keys selects replacing (true) or adding (false). The chunk {B, A, B} is
  // stored as {A, B}: sorted, with the repeat dropped.
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, true, {B, A, B}, false).ok());
  EXPECT_EQ(baseline(), (std::vector<std::string>{A, B}));
  // A chunk sent again adds nothing.
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {B, A}, false).ok());
  EXPECT_EQ(baseline(), (std::vector<std::string>{A, B}));
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {C, B}, true).ok());
  EXPECT_EQ(baseline(), (std::vector<std::string>{A, B, C}));
  // The restarted app is a temporary that lives until this comparison ends; holding on to a
  // reference into it needs a named variable.
  EXPECT_EQ(restart()->ledger.autoLedger->Devices.at(kDevice).Baseline,
            (std::vector<std::string>{A, B, C}));

  struct Case {
    const char* name;
    std::string device;
    std::string library;
    std::vector<std::string> keys;
    std::string error;
  };
  std::string upper = assetKey('d');
  upper[10] = 'D';
  // The first case pairs a valid key with a bad one: a chunk is refused whole, and its good key is
  // not stored either.
  const Case refused[] = {
      {"one upper-case key", kDevice, library, {assetKey('d'), upper}, "invalid photo identity"},
      {"key of 63 characters", kDevice, library, {std::string(63, 'a')}, "invalid photo identity"},
      {"bad device id", "dev", library, {assetKey('d')}, "invalid iPhone identity"},
      {"other library", kDevice, std::string(32, '0'), {}, "automatic transfer library mismatch"},
      {"unknown device", "device-99", library, {}, "iPhone is not trusted for automatic transfer"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // The replace flag is true, so a check made after clearing the old list would lose it. The
    // comparison below shows that a refusal leaves the baseline as it was.
    auto st = updateAutoBaseline(a->ledger, a->now, c.device, c.library, true, c.keys, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_EQ(baseline(), (std::vector<std::string>{A, B, C}));
  }
}

TEST_F(DevicesTest, BaselinesFromEarlierBuildsAreOrderedAndEveryBaselineIsBounded) {
  registerDevice();
  const std::string A = assetKey('a'), B = assetKey('b'), C = assetKey('c');
  {
    std::lock_guard lock(a->ledger.autoMu);
    // Written straight into the ledger, out of order and with a repeat, which updateAutoBaseline
    // would not store. Adding B must then tidy the whole list: {C, A, C} plus {B} gives {A, B, C}.
    a->ledger.autoLedger->Devices.at(kDevice).Baseline = {C, A, C};
  }
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {B}, false).ok());
  EXPECT_EQ(baseline(), (std::vector<std::string>{A, B, C}));

  std::vector<std::string> full;
  full.reserve(kMaxBaselineKeys);
  // Zero padding makes each number a valid 64-digit lower-case key, distinct and already in
  // ascending order.
  for (size_t i = 0; i < kMaxBaselineKeys; ++i) full.push_back(strformat("%064zx", i));
  {
    std::lock_guard lock(a->ledger.autoMu);
    a->ledger.autoLedger->Devices.at(kDevice).Baseline = full;
  }
  // One new key would bring the set to kMaxBaselineKeys + 1, so the chunk is refused and the full
  // list stays.
  auto refused = updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {A}, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too many photo identities");
  EXPECT_EQ(baseline().size(), kMaxBaselineKeys);
  // The bound applies to the resulting set, not to stored plus sent: full[7] is already there and
  // adds nothing, so a full baseline still takes it.
  EXPECT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, false, {full[7]}, true).ok());
  // Replacing does not count the old keys, so a full baseline can be started over.
  EXPECT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, true, {A}, true).ok());
  EXPECT_EQ(baseline(), std::vector<std::string>{A});
}

TEST_F(DevicesTest, BaselinePagesFollowOffsetAndLimitRules) {
  registerDevice();
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", i);
    // 56 letters and 8 hex digits make a 64-character key. The digits ascend with i, so sorting
    // keeps this order and keys[i] is the key at offset i.
    keys.push_back(std::string(56, 'a') + hex);
  }
  ASSERT_TRUE(updateAutoBaseline(a->ledger, a->now, kDevice, library, true, keys, true).ok());

  struct Case {
    int64_t offset, limit;
    // first indexes keys and means nothing when count is 0.
    int64_t first, count, next;
    bool done;
  };
  // A negative offset counts as 0, and a limit below 1 or above 1000 becomes 400, so {-5, 0}
  // returns keys 0 to 399. Offset 990 with limit 400 finds just 10 keys left and ends at 1000. An
  // offset past the end gives an empty page with NextOffset pulled back to 1000, not 5000.
  const Case cases[] = {
      {-5, 0, 0, 400, 400, false},  {0, 1001, 0, 400, 400, false},
      {0, -1, 0, 400, 400, false},  {0, 1000, 0, 1000, 1000, true},
      {990, 1, 990, 1, 991, false}, {990, 400, 990, 10, 1000, true},
      {1000, 10, 0, 0, 1000, true}, {5000, 10, 0, 0, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " limit " << c.limit);
    auto page = autoBaselinePage(a->ledger, kDevice, library, c.offset, c.limit);
    ASSERT_TRUE(page.ok()) << page.error();
    ASSERT_EQ(static_cast<int64_t>(page->Keys.size()), c.count);
    // front() and back() are undefined on an empty vector.
    if (c.count > 0) {
      EXPECT_EQ(page->Keys.front(), keys[static_cast<size_t>(c.first)]);
      EXPECT_EQ(page->Keys.back(), keys[static_cast<size_t>(c.first + c.count - 1)]);
    }
    EXPECT_EQ(page->NextOffset, c.next);
    EXPECT_EQ(page->Done, c.done);
  }

  EXPECT_EQ(autoBaselinePage(a->ledger, "device-99", library, 0, 1).error(), "unknown iPhone");
  EXPECT_EQ(autoBaselinePage(a->ledger, kDevice, "other", 0, 1).error(),
            "automatic transfer library mismatch");
}

TEST_F(DevicesTest, CompletedAssetsKeepTheAskedOrderAndRepeats) {
  registerDevice();
  const std::string done1 = assetKey('1'), done2 = assetKey('2'), partial = assetKey('3');
  record(done1, 0, 1);
  // done2 needs both of its components; partial gets one of two and stays incomplete.
  record(done2, 0, 2);
  record(done2, 1, 2);
  record(partial, 0, 2);

  // The partial, malformed and unknown keys are left out without an error, while done2, asked
  // twice, is answered twice.
  auto got =
      autoCompletedAssets(a->ledger, kDevice, library,
                          {done2, partial, "NOT-A-KEY", assetKey('9'), done1, done2}, 0, false);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{done2, done1, done2}));

  struct Case {
    const char* name;
    std::string device;
    std::string library;
    size_t keyCount;
    std::string error;
  };
  // The first case is wrong in both count and library; getting the count's error proves which
  // check runs first.
  const Case refused[] = {
      {"1001 keys, checked before the library", kDevice, "other", 1001,
       "too many photo identities"},
      {"other library", kDevice, "other", 1, "automatic transfer library mismatch"},
      {"unknown device", "device-99", library, 1, "unknown iPhone"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys(c.keyCount, done1);
    auto r = autoCompletedAssets(a->ledger, c.device, c.library, keys, 0, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // Exactly 1000 keys are still accepted, which puts the limit between 1000 and 1001.
  EXPECT_TRUE(autoCompletedAssets(a->ledger, kDevice, library,
                                  std::vector<std::string>(1000, done1), 0, false)
                  .ok());
}

TEST_F(DevicesTest, ComponentRecordsCompleteAssetsAndCountTowardsTheRun) {
  registerDevice();
  const std::string asset = assetKey('a');
  // Total 5 with 3 completed leaves room for two more, enough to see both the counting and the
  // stop at the total.
  setAutoRunProgress(a->board, kDevice, 5, 3);

  record(asset, 0, 2);
  EXPECT_EQ(autoCompletedAssets(a->ledger, kDevice, library, {asset}, 0, false)->size(), 0u);
  EXPECT_EQ(progress().Completed, 3);
  record(asset, 1, 2);
  EXPECT_EQ(autoCompletedAssets(a->ledger, kDevice, library, {asset}, 0, false)->size(), 1u);
  EXPECT_EQ(progress().Completed, 4);
  // Recording a stored component again does not count the asset twice.
  record(asset, 1, 2);
  EXPECT_EQ(progress().Completed, 4);

  // A later, larger count makes it incomplete until the new component arrives.
  record(asset, 0, 3);
  EXPECT_EQ(autoCompletedAssets(a->ledger, kDevice, library, {asset}, 0, false)->size(), 0u);
  // This record claims a count of 2, but the stored 3 is not lowered. Components 0, 1 and 2 are
  // now present, so the asset completes a second time and progress moves from 4 to 5.
  record(asset, 2, 2);
  EXPECT_EQ(progress().Completed, 5);
  // A run already complete counts no further.
  record(assetKey('b'), 0, 1);
  EXPECT_EQ(progress().Completed, 5);
  EXPECT_EQ(progress().Total, 5);

  settle();
  auto b = restart();
  const auto& stored = b->ledger.autoLedger->Devices.at(kDevice).Assets.at(asset);
  EXPECT_EQ(stored.ComponentCount, 3);
  EXPECT_TRUE(stored.Completed);
  // Components are keyed by their number as decimal text, and Name is the last part of the path.
  EXPECT_EQ(stored.Components.at("2").Name, "IMG_2.HEIC");
  EXPECT_EQ(stored.Components.at("2").Path, "/pictures/Tom/IMG_2.HEIC");
  EXPECT_EQ(stored.Components.at("2").Size, 102);
}

TEST_F(DevicesTest, RecordsOutsideTheLedgerAreIgnored) {
  registerDevice();
  transferState t;
  t.AutoDeviceID = kDevice;
  t.AutoLibraryID = library;
  fileState f;
  f.AutoAssetKey = assetKey('a');
  f.AutoComponentCount = 1;
  struct Case {
    const char* name;
    std::string device, libraryID, key;
  };
  const Case cases[] = {
      {"unknown device", "device-99", library, assetKey('a')},
      {"other library", kDevice, "other", assetKey('a')},
      {"no library", kDevice, "", assetKey('a')},
      {"invalid asset key", kDevice, library, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.AutoDeviceID = c.device;
    t.AutoLibraryID = c.libraryID;
    f.AutoAssetKey = c.key;
    // An ignored record reports success: having nothing to store is not a failure that should
    // refuse the file.
    EXPECT_TRUE(recordAutoComponent(a->ledger, a->board, a->now, &t, &f).ok());
  }
  EXPECT_TRUE(recordAutoComponent(a->ledger, a->board, a->now, nullptr, &f).ok());
  EXPECT_TRUE(recordAutoComponent(a->ledger, a->board, a->now, &t, nullptr).ok());
  std::lock_guard lock(a->ledger.autoMu);
  EXPECT_TRUE(a->ledger.autoLedger->Devices.at(kDevice).Assets.empty());
  EXPECT_FALSE(a->ledger.autoLedgerDirty);
}

TEST_F(DevicesTest, AlreadyCompletedComparesSizeAndHashOnlyWhenGiven) {
  registerDevice();
  const std::string asset = assetKey('a');
  // Made of letters alone, so upper-casing changes every character and the upper-case row really
  // tests case-insensitive comparison.
  const std::string sha = std::string(32, 'a') + std::string(32, 'f');
  record(asset, 0, 2, sha);  // size 100

  std::string upperSha = sha;
  for (char& ch : upperSha) ch = static_cast<char>(std::toupper(ch));
  struct Case {
    const char* name;
    std::string library;
    std::string asset;
    int64_t component, size;
    std::string sha;
    bool stored;
  };
  // Size -1 means unknown and an empty hash means not given; both skip their comparison. Size 0 is
  // a real size, so it is compared with the stored 100 and fails.
  const Case cases[] = {
      {"same size and hash", library, asset, 0, 100, sha, true},
      {"hash in upper case", library, asset, 0, 100, upperSha, true},
      {"size unknown, no hash", library, asset, 0, -1, "", true},
      {"other size", library, asset, 0, 0, sha, false},
      {"other hash", library, asset, 0, 100, std::string(64, '0'), false},
      {"component not recorded", library, asset, 1, 100, sha, false},
      {"unknown asset", library, assetKey('b'), 0, 100, sha, false},
      {"other library", "other", asset, 0, 100, sha, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count passed is 2 while just component 0 is stored: the answer concerns the single
    // component, not the completeness of its asset.
    auto rec = autoComponentAlreadyCompleted(a->ledger, kDevice, c.library, c.asset, c.component, 2,
                                             c.size, c.sha);
    EXPECT_EQ(rec.has_value(), c.stored);
    if (rec) {
      EXPECT_EQ(rec->Path, "/pictures/Tom/IMG_0.HEIC");
    }
  }
}

// Each component is on disk when recorded, as a journal line: ledger.json is not rewritten.
TEST_F(DevicesTest, FortyComponentsGoToTheJournalNotToTheLedgerFile) {
  registerDevice();
  auto writes = [&] {
    std::lock_guard lock(a->ledger.autoLedgerWriteMu);
    return a->ledger.autoLedgerWrites;
  };
  // Taken after registration, so a ledger write made by registering is not counted.
  const uint64_t before = writes();
  // i % 6 spreads the components over assets a to f: a to d get seven each, e and f six, 40 in
  // all. Each has its own number, so none overwrites another.
  for (int i = 0; i < 40; ++i) record(assetKey('a' + static_cast<char>(i % 6)), i, 40);
  EXPECT_EQ(writes() - before, 0u);
  {
    std::lock_guard lock(a->ledger.autoMu);
    EXPECT_FALSE(a->ledger.autoLedgerDirty);
    EXPECT_FALSE(a->ledger.autoLedgerFlushScheduled);
  }
  // No end, no flush: as after a crash.
  size_t components = 0;
  // With no settle() before it, the restart finds these components through the journal lines
  // alone.
  auto b = restart();
  for (const auto& [key, asset] : b->ledger.autoLedger->Devices.at(kDevice).Assets)
    components += asset.Components.size();
  EXPECT_EQ(components, 40u);
}

// Stands for an empty journal file on a full disk: appends fail, while the other calls succeed, so
// the append's error is the one that reaches the caller.
class FullDisk final : public platform::AppendFile {
 public:
  Status append(ByteView) override { return fail("write ledger.journal: no space left on device"); }
  Status syncData() override { return {}; }
  Status truncate(int64_t) override { return {}; }
  int64_t length() const override { return 0; }
};

// A change the journal cannot take is refused (the phone must not hear "stored"), stays in memory,
// and the delayed flush writes it from there, trying again for as long as that fails.
TEST_F(DevicesTest, ChangesTheJournalCannotTakeAreWrittenFromMemory) {
  registerDevice();
  // A folder where a file should go makes every write of that file fail.
  fs::path tmpName = a->ledger.path();
  // += joins the text without a separator, giving the ledger file's name with .tmp at its end,
  // next to it in the same folder.
  tmpName += ".tmp";
  a->ledger.journal.openFilesWith(
      [](const fs::path&) -> Result<std::unique_ptr<platform::AppendFile>> {
        return std::unique_ptr<platform::AppendFile>(std::make_unique<FullDisk>());
      });
  auto refused = tryRecord(assetKey('a'), 0, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "write ledger.journal: no space left on device");
  // The journal is still failing here, so the key can reach the ledger file just from memory, by
  // the delayed flush.
  settle();
  EXPECT_NE(ledgerText().find(assetKey('a')), std::string::npos);

  // The folder inside keeps tmpName from being empty, so neither a plain remove nor a rename over
  // it can clear the way.
  fs::create_directories(tmpName / "blocker");
  EXPECT_FALSE(tryRecord(assetKey('b'), 0, 1).ok());
  // Failing, the flush keeps its turn and tries again; once the disk takes writes again it
  // succeeds without another change.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  {
    std::lock_guard lock(a->ledger.autoMu);
    EXPECT_TRUE(a->ledger.autoLedgerFlushScheduled);
  }
  EXPECT_EQ(ledgerText().find(assetKey('b')), std::string::npos);
  fs::remove_all(tmpName);
  settle();
  EXPECT_NE(ledgerText().find(assetKey('b')), std::string::npos);
  // Passing nullptr brings back the normal way of opening the journal; record() below expects
  // success and would fail otherwise.
  a->ledger.journal.openFilesWith(nullptr);
  record(assetKey('c'), 0, 1);
  settle();
  auto b = restart();
  const auto& assets = b->ledger.autoLedger->Devices.at(kDevice).Assets;
  // The three keys arrived by different routes: a by the first delayed flush, b by a flush that
  // had to be retried, and c with the journal working again.
  for (char k : {'a', 'b', 'c'}) EXPECT_TRUE(assets.contains(assetKey(k))) << k;
}

}  // namespace
}  // namespace pelicove::testing
