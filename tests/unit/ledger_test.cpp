/*
 * Checks how the ledger file is loaded, replaced, saved and flushed, and how a device gets its
 * folder name. Most tests write a file or build a ledger in memory, run one operation and then
 * compare the file's text or what a restarted App loads from it. loadOrCreateAutoLedger only
 * returns the ledger, so a test must put it in a->ledger.autoLedger before it saves or registers
 * anything. The later tests set the dirty and scheduled flags by hand to put a flush at a chosen
 * point. autoMu guards the ledger and those flags, and autoLedgerWriteMu guards the write of the
 * file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/shutdown.h"
#include "autobackup/devices.h"
#include "autobackup/ledger.h"
#include "autobackup/ledger_json.h"
#include "base/utf8_path.h"
#include "ledger_fixture.h"
#include "os_files.h"
#include "other_key_protection.h"
#include "platform/data_protection.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Has the form of a generated library id, 32 lowercase hexadecimal digits, so a load has no reason
// to reject it for its shape.
constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";

// An empty string passes too, so the caller checks the length separately.
bool isLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Replaces every "sharedSecret" value, which is freshly sealed on each save.
std::string maskSecrets(std::string text) {
  const std::string key = "\"sharedSecret\": \"";
  // The search resumes one character past the last match. The replacement lies after that point,
  // so the change in length cannot make it skip a later secret.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t begin = at + key.size();
    size_t end = text.find('"', begin);
    text.replace(begin, end - begin, "<sealed>");
  }
  return text;
}

class LedgerLoadTest : public LedgerFixture {
 protected:
  // The damaged ledgers kept beside the file.
  std::vector<fs::path> damagedCopies() {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(a->ledger.path().parent_path(), ec)) {
      if (utf8Path(e.path().filename()).starts_with("ledger.json.damaged-"))
        out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(LedgerLoadTest, MissingDamagedOrIdlessFilesAreReplacedOthersLoadAsVersionOne) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    // A kept id also means that the file was accepted, so no damaged copy is expected and the
    // checks for a new ledger are skipped.
    bool kept;                        // the file's library id survives
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"empty object", "{}", false},
      {"invalid JSON", "{\"version\": 1, \"libraryId\": ", false},
      {"not an object", "[1, 2]", false},
      {"library id of the wrong type", R"({"version":1,"libraryId":5})", false},
      {"version 0", std::string(R"({"version":0,"libraryId":")") + kLibrary + "\"}", true},
      {"version absent", std::string(R"({"libraryId":")") + kLibrary + "\"}", true},
      {"keys in other letter case",
       std::string(R"({"Version":1,"LIBRARYID":")") + kLibrary + R"(","Devices":{},"extra":1})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the copies set aside by earlier cases, since the count below must cover this case
    // alone.
    fs::remove_all(a->dataDir, ec);
    if (c.file) writeFile(a->ledger.path(), *c.file);

    auto ledger = loadOrCreateAutoLedger(a->ledger);
    ASSERT_NE(ledger, nullptr);
    // Holds for the accepted files as well: version 0 and an absent version both come out as 1.
    EXPECT_EQ(ledger->Version, 1);
    EXPECT_TRUE(ledger->Devices.empty());
    if (c.kept) {
      EXPECT_EQ(ledger->LibraryID, kLibrary);
      continue;
    }
    EXPECT_NE(ledger->LibraryID, kLibrary);
    EXPECT_EQ(ledger->LibraryID.size(), 32u);
    EXPECT_TRUE(isLowerHex(ledger->LibraryID));
    // No save was called, so this text shows that the load itself wrote the new ledger, with the
    // same id that it returned.
    EXPECT_EQ(ledgerText(), "{\n  \"version\": 1,\n  \"libraryId\": \"" + ledger->LibraryID +
                                "\",\n  \"devices\": {}\n}");
    if (kModesKept) {
      EXPECT_EQ(fs::status(a->ledger.path()).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      // Only without a file is the folder made by the load. In the other cases the test made it
      // while writing the file, so its mode says nothing about the load.
      if (!c.file) {
        EXPECT_EQ(fs::status(a->ledger.path().parent_path()).permissions() & fs::perms::all,
                  fs::perms::owner_all);
      }
    }
    // A damaged file is kept beside the new one, byte for byte.
    const auto aside = damagedCopies();
    ASSERT_EQ(aside.size(), c.file ? 1u : 0u);
    if (c.file) {
      EXPECT_EQ(readFile(aside[0]), *c.file);
    }
  }
}

// The three loads follow each other quickly, so a name for the copy that repeats within that time
// would overwrite an earlier copy.
TEST_F(LedgerLoadTest, DamagedFilesAreKeptAsideNeverOverAnEarlierOne) {
  for (int start = 1; start <= 3; ++start) {
    // Each round overwrites the good ledger that the previous load left, so every load meets a
    // damaged file.
    writeFile(a->ledger.path(), "damaged " + std::to_string(start));
    ASSERT_NE(loadOrCreateAutoLedger(a->ledger), nullptr);
  }
  // Contents are compared as a set, because the order of a directory listing is not defined.
  std::set<std::string> kept;
  for (const auto& p : damagedCopies()) kept.insert(readFile(p));
  EXPECT_EQ(kept, (std::set<std::string>{"damaged 1", "damaged 2", "damaged 3"}));
}

// Unreadable is not damaged: the file may be intact, so it stays, and nothing replaces it.
TEST_F(LedgerLoadTest, AnUnreadableFileStaysAndAutomaticTransfersAreRefused) {
  fs::create_directories(a->ledger.path());  // reading a folder fails as an I/O error would
  EXPECT_EQ(loadOrCreateAutoLedger(a->ledger), nullptr);
  {
    std::lock_guard lock(a->ledger.autoMu);
    EXPECT_FALSE(a->ledger.unavailable.empty());
  }
  // The refusal must come from the registration itself: with no ledger in memory there is nothing
  // to add the device to.
  auto ack = registerAutoDevice(a->ledger, a->folders, a->now, "device-01", "Phone", secretText(3));
  EXPECT_FALSE(ack.OK);
  EXPECT_EQ(ack.Error, "automatic transfer ledger is unavailable");
  EXPECT_TRUE(fs::is_directory(a->ledger.path()));
  EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(LedgerLoadTest, FileKeepsKeyOrdersByteOrderedKeysAndLeavesOutEmptyLists) {
  // 1'700'000'000 seconds is 2023-11-14T22:13:20Z, and the half second must appear as ".5". The
  // second time is 100 seconds later, 22:15:00, and is written without a fraction.
  const Time t1{1'700'000'000, 500'000'000, 0};
  const Time t2{1'700'000'100, 0, 0};
  autoComponentRecord c{0, "IMG_1.HEIC", "/p/IMG_1.HEIC", 2048, std::string(64, 'e'), t2};
  auto ledger = std::make_unique<autoLedger>();
  ledger->LibraryID = kLibrary;
  autoDeviceRecord full{{"alpha-device", "Ana’s iPhone", "Ana’s iPhone", secretText(1), {}, t1, t2},
                        {assetKey('a'), assetKey('b')},
                        {}};
  autoAssetRecord asset{3, {}, false, t2};
  // The component keys are strings, so 0, 2 and 10 are expected in the file as "0", "10", "2". The
  // index 10 is there to tell byte order from number order.
  for (int64_t index : {0, 2, 10}) {
    c.Index = index;
    asset.Components[std::to_string(index)] = c;
  }
  full.Assets[assetKey('c')] = asset;
  // Stores a copy, so full can still be compared with what the restart loads.
  ledger->Devices["alpha-device"] = full;
  // "Z" sorts before "a" in byte order.
  ledger->Devices["Zulu-device"] = {
      {"Zulu-device", "Zed", "Zed", secretText(2), {}, t1, t1}, {}, {}};
  a->ledger.autoLedger = std::move(ledger);
  ASSERT_TRUE(saveAutoLedger(a->ledger).ok());

  const std::string component = R"({
              "index": %d,
              "name": "IMG_1.HEIC",
              "path": "/p/IMG_1.HEIC",
              "size": 2048,
              "sha256": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
              "updatedAt": "2023-11-14T22:15:00Z"
            })";
  // The raw string is plain text, so its %d is replaced by hand for each component.
  auto componentAt = [&](int index) {
    std::string s = component;
    s.replace(s.find("%d"), 2, std::to_string(index));
    return s;
  };
  // Zulu-device has neither baseline nor assets, and both keys must be absent rather than written
  // as empty lists.
  const std::string expected = R"({
  "version": 1,
  "libraryId": "0123456789abcdef0123456789abcdef",
  "devices": {
    "Zulu-device": {
      "deviceId": "Zulu-device",
      "deviceName": "Zed",
      "folderName": "Zed",
      "sharedSecret": "<sealed>",
      "createdAt": "2023-11-14T22:13:20.5Z",
      "updatedAt": "2023-11-14T22:13:20.5Z"
    },
    "alpha-device": {
      "deviceId": "alpha-device",
      "deviceName": "Ana’s iPhone",
      "folderName": "Ana’s iPhone",
      "sharedSecret": "<sealed>",
      "baseline": [
        ")" + assetKey('a') + R"(",
        ")" + assetKey('b') + R"("
      ],
      "assets": {
        ")" + assetKey('c') + R"(": {
          "componentCount": 3,
          "components": {
            "0": )" + componentAt(0) +
                               R"(,
            "10": )" + componentAt(10) +
                               R"(,
            "2": )" + componentAt(2) +
                               R"(
          },
          "completed": false,
          "updatedAt": "2023-11-14T22:15:00Z"
        }
      },
      "createdAt": "2023-11-14T22:13:20.5Z",
      "updatedAt": "2023-11-14T22:15:00Z"
    }
  }
})";
  // Sealing gives a new value on each save, so only the masked text can be compared exactly.
  EXPECT_EQ(maskSecrets(ledgerText()), expected);

  auto b = restart();
  std::lock_guard lock(b->ledger.autoMu);
  ASSERT_EQ(b->ledger.autoLedger->Devices.size(), 2u);
  const auto& back = b->ledger.autoLedger->Devices.at("alpha-device");
  EXPECT_EQ(back.SharedSecret, secretText(1));
  EXPECT_EQ(back.Baseline, full.Baseline);
  EXPECT_EQ(back.Assets.at(assetKey('c')).Components.at("10").Index, 10);
  EXPECT_EQ(back.CreatedAt, t1);
}

TEST_F(LedgerLoadTest, SecretsAreSealedAtRestAndEarlierPlainSecretsStayTrusted) {
  // Leaves out names, folder and times, so these cases also need a load that accepts a device
  // without them.
  auto ledgerWithSecret = [&](const std::string& stored) {
    return std::string(R"({"version":1,"libraryId":")") + kLibrary +
           R"(","devices":{"device-01":{"deviceId":"device-01","sharedSecret":")" + stored +
           R"("}}})";
  };
  // The key file lost or replaced since: what only the earlier key opens.
  auto earlierKey = otherKeyDataProtection(tmp.path());
  auto sealedEarlier = earlierKey->protect(asBytes(secretText(7)));
  ASSERT_TRUE(sealedEarlier.ok());
  struct Case {
    const char* name;
    std::string stored;
    std::string inMemory;  // empty: the device is no longer trusted
  };
  // Only a secret that decodes to exactly 32 bytes is taken as plain, which is why 31 bytes, one
  // short, ends with an empty secret in memory.
  const Case cases[] = {
      {"plain 32 bytes", secretText(9), secretText(9)},
      {"plain 31 bytes", base64Encode(Bytes(31, 9)), ""},
      {"not base64", "not a secret!", ""},
      {"sealed under another key", base64Encode(*sealedEarlier), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(a->ledger.path(), ledgerWithSecret(c.stored));
    a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
    // A secret that cannot be used costs only that device its trust. The file is not treated as
    // damaged, and the library id stays.
    EXPECT_EQ(a->ledger.autoLedger->LibraryID, kLibrary);
    EXPECT_EQ(a->ledger.autoLedger->Devices.at("device-01").SharedSecret, c.inMemory);
    // What this key cannot open is written back as it was, never as "".
    ASSERT_TRUE(saveAutoLedger(a->ledger).ok());
    // The plain secret must vanish from the file, because the save seals it. The other three have
    // an empty secret in memory and must still be found exactly as they were stored.
    const bool unchanged =
        ledgerText().find("\"sharedSecret\": \"" + c.stored + "\"") != std::string::npos;
    EXPECT_EQ(unchanged, c.inMemory.empty()) << ledgerText();
  }
  // The earlier key back: the phone is trusted again.
  box.options.dataProtection = earlierKey;
  // Relies on the last case above, which left the secret sealed under the earlier key in the file.
  // An App made with that key can open it again.
  EXPECT_EQ(restart()->ledger.autoLedger->Devices.at("device-01").SharedSecret, secretText(7));

  // A plain secret found at load is sealed again at once; the next start still trusts it.
  box.options.dataProtection = nullptr;
  writeFile(a->ledger.path(), ledgerWithSecret(secretText(9)));
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  // No save comes between the load and this check, so the load must have rewritten the file.
  EXPECT_EQ(ledgerText().find(secretText(9)), std::string::npos);
  auto b = restart();
  EXPECT_EQ(b->ledger.autoLedger->Devices.at("device-01").SharedSecret, secretText(9));
}

TEST_F(LedgerLoadTest, SaveWithoutLedgerFailsAndWritesNothing) {
  auto st = saveAutoLedger(a->ledger);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "automatic transfer ledger is unavailable");
  // A file written without a ledger would be taken for the real one at the next start.
  EXPECT_FALSE(fs::exists(a->ledger.path()));
}

using FolderNameTest = LedgerFixture;

// A name is taken when another device has it, in whatever letter case, or when an entry in the
// save folder has it. Numbers are then tried from 2 upwards.
TEST_F(FolderNameTest, NamesAreUniqueAmongDevicesAndInTheSaveFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> devices;  // id, folder
    std::vector<std::string> onDisk;                           // entries in the save folder
    std::string deviceID;
    std::string deviceName;
    std::string expected;
  };
  const Case cases[] = {
      {"plain name", {}, {}, "device-01", "Tom's iPhone", "Tom's iPhone"},
      {"same name as another device",
       {{"device-01", "Tom's iPhone"}},
       {},
       "device-02",
       "Tom's iPhone",
       "Tom's iPhone (2)"},
      {"own folder kept",
       {{"device-01", "Tom's iPhone"}},
       {},
       "device-01",
       "Tom's iPhone",
       "Tom's iPhone"},
      {"blank name", {}, {}, "device-01", " \t ", "iPhone"},
      {"blank name, iphone used in another letter case",
       {{"device-02", "IPHONE"}},
       {},
       "device-01",
       "",
       "iPhone (2)"},
      {"folder on disk of no device", {}, {"iPhone"}, "device-01", "", "iPhone (2)"},
      {"file on disk, counters skip devices and disk",
       {{"device-02", "iPhone (2)"}},
       {"iPhone", "iPhone (3)"},
       "device-01",
       "iPhone",
       "iPhone (4)"},
      {"name made safe", {}, {}, "device-01", " a*b?c| ", "a_b_c_"},
      {"only dots and spaces", {}, {}, "device-01", " .. . ", "Pelicove-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path saveDir = tmp.path() / "names" / c.name;
    fs::create_directories(saveDir);
    for (const auto& entry : c.onDisk) {
      // Entries ending in a bracket become files and the rest folders, since both must block a
      // name. With the folder "iPhone", a device on "iPhone (2)" and the file "iPhone (3)", the
      // first free name is "iPhone (4)".
      if (entry.ends_with(")"))
        writeFile(saveDir / entry, "a file");
      else
        fs::create_directories(saveDir / entry);
    }
    // autoFolderNameLocked expects its caller to hold autoMu, so the lock is taken before the
    // ledger is filled and kept through the call.
    std::lock_guard lock(a->ledger.autoMu);
    // A new ledger for each case keeps the devices of earlier cases from taking names.
    a->ledger.autoLedger = newAutoLedger();
    for (const auto& [id, folder] : c.devices) {
      autoDeviceRecord d;
      d.DeviceID = id;
      d.FolderName = folder;
      a->ledger.autoLedger->Devices[id] = d;
    }
    EXPECT_EQ(autoFolderNameLocked(a->ledger, saveDir, c.deviceID, c.deviceName), c.expected);
  }
}

TEST_F(LedgerLoadTest, AnOlderEncodingNeverReplacesANewerFile) {
  ASSERT_TRUE(writeAutoLedgerEncoding(a->ledger, 2, "newer").ok());
  // The number is the order in which the encodings were made. Number 1 arrives after 2, so it is
  // skipped, and that still counts as success because the file already holds something newer.
  ASSERT_TRUE(writeAutoLedgerEncoding(a->ledger, 1, "older").ok());
  EXPECT_EQ(ledgerText(), "newer");
  ASSERT_TRUE(writeAutoLedgerEncoding(a->ledger, 3, "newest").ok());
  EXPECT_EQ(ledgerText(), "newest");
}

// A delayed flush from memory that waits for the file lock must neither hold up a registration
// nor lose it: the registration's journal line is on disk when it is acknowledged.
TEST_F(LedgerLoadTest, RegistrationDuringADelayedFlushIsKept) {
  a->ledger.autoLedger = newAutoLedger();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard lock(a->ledger.autoMu);
      // Both flags are set as a change would leave them, so that the flush started below finds
      // something to write.
      a->ledger.autoLedgerDirty = true;
      a->ledger.autoLedgerFlushScheduled = true;
    }
    // Holding the file lock stalls the flush's write. autoMu is only tried below, since the
    // ledger's order is autoMu before the file lock.
    std::unique_lock fileLock(a->ledger.autoLedgerWriteMu);
    startAutoLedgerFlush(a->ledger);
    // The flush has taken its copy once the dirty flag is clear.
    for (;;) {
      std::this_thread::sleep_for(milliseconds(5));
      std::unique_lock lock(a->ledger.autoMu, std::try_to_lock);
      if (lock.owns_lock() && !a->ledger.autoLedgerDirty) break;
    }
    const std::string id = "device-0" + std::to_string(round);
    // This thread still holds the file lock, so a registration that had to wait for the file could
    // not return.
    auto ack = registerAutoDevice(a->ledger, a->folders, a->now, id, "Phone", secretText(3));
    ASSERT_TRUE(ack.OK) << ack.Error;
    // The stalled flush now writes the copy it took before the registration. That copy lacks the
    // new device, so the restart can find it only if its own record was kept.
    fileLock.unlock();
    settle();
    EXPECT_TRUE(restart()->ledger.autoLedger->Devices.contains(id));
  }
}

// The delayed write comes 250 ms after a change; the process ends 200 ms after an explicit exit.
TEST_F(LedgerLoadTest, EitherEndWritesWhatTheDelayedWriteHasNotYet) {
  struct Case {
    const char* name;
    void (*end)(App&);
  };
  const Case cases[] = {
      {"explicit exit", [](App& app) { shutdown(app); }},
      {"ordinary end", [](App& app) { ordinaryEnd(app, milliseconds(100)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes the file of the previous case, which holds the same library id and would make the
    // check below pass without a write.
    fs::remove(a->ledger.path(), ec);
    auto app = box.newApp();
    app->ledger.autoLedger = newAutoLedger();
    {
      std::lock_guard lock(app->ledger.autoMu);
      app->ledger.autoLedger->LibraryID = kLibrary;
      app->ledger.autoLedgerDirty = true;
      // The flags say that a write is due, but no flush is started, so the only thing that can
      // write the file is the end under test.
      app->ledger.autoLedgerFlushScheduled = true;  // the delayed write is still waiting
    }
    c.end(*app);
    // The path comes from the fixture's App, while another App did the writing. Both come from the
    // same sandbox and use one ledger file.
    EXPECT_NE(ledgerText().find(kLibrary), std::string::npos) << ledgerText();
    std::lock_guard lock(app->ledger.autoMu);
    // A flag still set would mean that the end wrote the file without marking the change as saved.
    EXPECT_FALSE(app->ledger.autoLedgerDirty);
  }
}

}  // namespace
}  // namespace pelicove::testing
