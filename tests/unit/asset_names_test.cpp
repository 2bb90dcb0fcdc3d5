// The components of one automatic asset (a Live Photo's still and video) published under one base
// name: in one manifest, across transfers, across a restart, and from the ledger's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/utf8_path.h"
#include "stream_session.h"
#include "transfer/asset_names.h"
#include "transfer/output_names.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// One manifest entry: the asset (a repeated hexadecimal digit) and the file's name.
struct Entry {
  char asset;
  std::string name;
};

// The tests read the chosen names from the resume plan that answers a manifest, so no file content
// has to be sent.
class AssetNamesTest : public StreamSessionTest {
 protected:
  // trustDevice saves into "iPhone" by default, the same folder that dir() names. It is created
  // here so that tests can place files in it before the first transfer.
  void SetUp() override {
    StreamSessionTest::SetUp();
    trustDevice();
    fs::create_directories(dir());
  }

  fs::path dir() const { return fs::path(box.autoSaveDir()) / "iPhone"; }
  std::string in(const std::string& name) const { return utf8Path(dir() / name); }
  static std::string key(char asset) { return std::string(64, asset); }

  // Sends an automatic manifest whose entries are components of their asset in order, with
  // `count` components each, and returns the names of the plan.
  std::vector<std::string> send(const std::string& transferID, const std::vector<Entry>& entries,
                                int count = 0) {
    std::vector<fileMeta> files;
    for (size_t i = 0; i < entries.size(); ++i) {
      int component = 0;
      int total = 0;
      for (size_t j = 0; j < entries.size(); ++j) {
        // Entries of the same asset before this one give its component number, and all of them
        // give the total. For assets a, b, a, b the third entry becomes component 1 of 2.
        if (entries[j].asset != entries[i].asset) continue;
        if (j < i) ++component;
        ++total;
      }
      // IDs depend only on the position, so sending the same entries again repeats the same
      // manifest, as resuming a transfer needs.
      fileMeta f = file("file-" + std::to_string(1000 + i), entries[i].name, 10);
      f.AssetKey = key(entries[i].asset);
      f.AssetComponent = component;
      // A count above the number of entries announces components that a later transfer will bring.
      f.AssetComponentCount = count > 0 ? count : total;
      files.push_back(f);
    }
    auto s = stream(autoSession(), ReceiveMode::AutoDirect);
    const manifest m{transferID, files, std::string(kManifestAutomatic), kDeviceID, "", kLibraryID};
    EXPECT_TRUE(s->send(kKindManifest, m).ok());
    std::vector<std::string> names;
    const auto plan = s->onlyReply(kKindResumePlan);
    for (const auto& f : plan["files"]) names.push_back(f["name"]);
    // Ends the stream but not the claim on its names: later transfers in the same run must still
    // find them reserved.
    s->ctx->pause();
    return names;
  }

  // The next start of the receiver: the ledger as it was, the reservations from the state files.
  void restart() {
    // The ledger is carried over in memory, because recordInLedger changes only the object and
    // writes no file. The lock's scope closes before box.end(), since the mutex belongs to the app
    // being ended.
    std::unique_ptr<autoLedger> ledger;
    {
      std::lock_guard lock(a->ledger.autoMu);
      ledger = std::move(a->ledger.autoLedger);
    }
    box.end();
    a = box.newApp();
    {
      std::lock_guard lock(a->ledger.autoMu);
      a->ledger.autoLedger = std::move(ledger);
    }
    std::lock_guard lock(a->reservations.reserveMu);
    // Returns the reserved paths and fills assetPaths through the pointer, so both are replaced
    // under one lock and agree with each other.
    a->reservations.reservedOutputPaths =
        loadReservedOutputPaths(a->transfers, &a->reservations.assetPaths);
  }

  // Adds one component as already saved, without creating the file. Components are keyed by their
  // number as text, and others of the asset stay.
  void recordInLedger(char asset, int component, int count, const std::string& path) {
    std::lock_guard lock(a->ledger.autoMu);
    auto& rec = a->ledger.autoLedger->Devices[kDeviceID].Assets[key(asset)];
    rec.ComponentCount = count;
    rec.Components[std::to_string(component)] =
        autoComponentRecord{component, utf8Path(fs::path(path).filename()), path, 10, "", {}};
  }

  // A reference, not a copy: assigning to it in restart() replaces the sandbox's own app.
  std::unique_ptr<App>& a = box.app;
};

// An asset gets the lowest counter at which the names of all its components are free. With three
// components, the HEIC is blocked at 0 and the AAE at 1, so all three take 2. In the interleaved
// case asset a holds counter 0 for its video too, although b's still is listed before it, so b
// takes 1 for both.
TEST_F(AssetNamesTest, OneManifestGivesAnAssetsComponentsOneCounter) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::vector<Entry> entries;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"both free",
       {},
       {{'a', "IMG_0101.HEIC"}, {'a', "IMG_0101.MOV"}},
       {"IMG_0101.HEIC", "IMG_0101.MOV"}},
      {"first name taken",
       {"IMG_0101.HEIC"},
       {{'a', "IMG_0101.HEIC"}, {'a', "IMG_0101.MOV"}},
       {"IMG_0101 (1).HEIC", "IMG_0101 (1).MOV"}},
      {"second name taken",
       {"IMG_0101.MOV"},
       {{'a', "IMG_0101.HEIC"}, {'a', "IMG_0101.MOV"}},
       {"IMG_0101 (1).HEIC", "IMG_0101 (1).MOV"}},
      {"three components, each taken at another counter",
       {"IMG_0101.HEIC", "IMG_0101 (1).AAE"},
       {{'a', "IMG_0101.HEIC"}, {'a', "IMG_0101.MOV"}, {'a', "IMG_0101.AAE"}},
       {"IMG_0101 (2).HEIC", "IMG_0101 (2).MOV", "IMG_0101 (2).AAE"}},
      {"two assets of one name, entries interleaved",
       {},
       {{'a', "IMG_0101.HEIC"},
        {'b', "IMG_0101.HEIC"},
        {'a', "IMG_0101.MOV"},
        {'b', "IMG_0101.MOV"}},
       {"IMG_0101.HEIC", "IMG_0101 (1).HEIC", "IMG_0101.MOV", "IMG_0101 (1).MOV"}},
      // No counter can give one name twice: the second is placed on its own.
      {"one name twice in an asset",
       {},
       {{'a', "IMG_0101.HEIC"}, {'a', "IMG_0101.MOV"}, {'a', "IMG_0101.HEIC"}},
       {"IMG_0101.HEIC", "IMG_0101.MOV", "IMG_0101 (1).HEIC"}},
  };
  // Gives each case a transfer ID of its own, so none resumes the transfer of the case before.
  int transfer = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directories(dir());
    {
      // Emptying the folder is not enough: names reserved by the previous case live in memory and
      // would push this case's counters up.
      std::lock_guard lock(a->reservations.reserveMu);
      a->reservations.reservedOutputPaths.clear();
      a->reservations.takenNames.clear();
      a->reservations.assetPaths.clear();
    }
    for (const auto& name : c.existing) writeFile(in(name), "x");
    EXPECT_EQ(send("transfer-" + std::to_string(100 + transfer++), c.entries), c.want);
  }
}

// The still comes in one transfer and the video in the next; the still's name was taken, so it
// got a counter, and the video must take the same one.
TEST_F(AssetNamesTest, AComponentOfALaterTransferTakesItsSiblingsCounter) {
  // Sets what still knows the still's name when the video arrives: the live reservations, those
  // reloaded from state files, or the ledger record alone.
  enum class Between { Nothing, Restart, OnlyTheLedgerKnows };
  struct Case {
    const char* name;
    Between between;
    std::vector<std::string> existing;  // besides "IMG_0101.HEIC"
    std::string want;
  };
  const Case cases[] = {
      {"in one run", Between::Nothing, {}, "IMG_0101 (1).MOV"},
      {"across a restart", Between::Restart, {}, "IMG_0101 (1).MOV"},
      {"recorded in the ledger, its transfer gone",
       Between::OnlyTheLedgerKnows,
       {},
       "IMG_0101 (1).MOV"},
      // The shared name is not free: the video is named as any single file.
      {"the sibling's counter taken", Between::Restart, {"IMG_0101 (1).MOV"}, "IMG_0101.MOV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::remove_all(box.transfersRoot());
    fs::create_directories(dir());
    {
      std::lock_guard lock(a->ledger.autoMu);
      a->ledger.autoLedger->Devices[kDeviceID].Assets.clear();
    }
    // Comes after the transfers and the ledger's assets are removed, so the reservations are
    // rebuilt from nothing and the case starts clean.
    restart();
    // Occupies the plain name, which forces the still to counter 1; otherwise a video without a
    // sibling would get the same name as one that follows it.
    writeFile(in("IMG_0101.HEIC"), "someone else's");
    for (const auto& name : c.existing) writeFile(in(name), "x");

    // The count of 2 announces the video although this manifest holds only the still.
    ASSERT_EQ(send("transfer-01", {{'a', "IMG_0101.HEIC"}}, 2),
              std::vector<std::string>{"IMG_0101 (1).HEIC"});
    if (c.between == Between::Restart) restart();
    if (c.between == Between::OnlyTheLedgerKnows) {
      // The order matters: the transfer's folder goes before the restart, so its reservation
      // cannot be loaded again and only the ledger leads to counter 1.
      recordInLedger('a', 0, 2, in("IMG_0101 (1).HEIC"));
      fs::remove_all(box.transferPath("transfer-01"));
      restart();
    }
    // Built by hand because send() numbers components from 0 within one manifest and would call
    // the video component 0.
    fileMeta video = file("file-2000", "IMG_0101.MOV", 10);
    video.AssetKey = key('a');
    video.AssetComponent = 1;
    video.AssetComponentCount = 2;
    auto s = stream(autoSession(), ReceiveMode::AutoDirect);
    ASSERT_TRUE(s->send(kKindManifest, manifest{"transfer-02",
                                                {video},
                                                std::string(kManifestAutomatic),
                                                kDeviceID,
                                                "",
                                                kLibraryID})
                    .ok());
    // In the last case "IMG_0101 (1).MOV" exists, so the shared counter is given up and the plain
    // name, which is free for a .MOV, is used.
    EXPECT_EQ(s->onlyReply(kKindResumePlan)["files"][0]["name"], c.want);
    s->ctx->pause();
  }
}

TEST_F(AssetNamesTest, AGroupReservedBeforeARestartKeepsItsNames) {
  writeFile(in("IMG_0101.HEIC"), "someone else's");
  const std::vector<Entry> live = {{'a', "IMG_0101.HEIC"}, {'a', "IMG_0101.MOV"}};
  const std::vector<std::string> first = {"IMG_0101 (1).HEIC", "IMG_0101 (1).MOV"};
  // Counter 0 fails only because of the HEIC on disk, yet the video moves to 1 with it.
  ASSERT_EQ(send("transfer-01", live), first);
  restart();
  // The same transfer resumed keeps them, and another asset of the same names passes them by.
  EXPECT_EQ(send("transfer-01", live), first);
  // Counter 0 is blocked by the file on disk and counter 1 by the first asset's reservation, which
  // has no finished file behind it, so the new asset gets 2.
  EXPECT_EQ(send("transfer-02", {{'b', "IMG_0101.HEIC"}, {'b', "IMG_0101.MOV"}}),
            (std::vector<std::string>{"IMG_0101 (2).HEIC", "IMG_0101 (2).MOV"}));
}

TEST(SiblingCounter, ReadsTheCounterOfASiblingInTheSameFolderWithTheSameStem) {
  const std::string dir = "/save/iPhone";
  struct Case {
    std::string sibling;
    std::optional<int> want;
  };
  // A sibling without a suffix counts as 0, and a suffix is accepted up to 9999, without leading
  // zeros or other characters. Letter case, a "." in the path and the extension make no
  // difference. A different folder, a subfolder or a longer stem such as IMG_01011 gives no
  // counter.
  const Case cases[] = {
      {"/save/iPhone/IMG_0101.HEIC", 0},
      {"/save/iPhone/IMG_0101 (1).HEIC", 1},
      {"/save/iPhone/img_0101 (9999).heic", 9999},
      {"/save/iphone/./IMG_0101 (12)", 12},
      {"/save/iPhone/IMG_0101 (10000).HEIC", std::nullopt},
      {"/save/iPhone/IMG_0101 (01).HEIC", std::nullopt},
      {"/save/iPhone/IMG_0101 ().HEIC", std::nullopt},
      {"/save/iPhone/IMG_0101 (1a).HEIC", std::nullopt},
      {"/save/iPhone/IMG_0101-1766032200000000000.HEIC", std::nullopt},
      {"/save/iPhone/IMG_01011.HEIC", std::nullopt},
      {"/save/Other/IMG_0101 (1).HEIC", std::nullopt},
      {"/save/iPhone/sub/IMG_0101 (1).HEIC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sibling);
    EXPECT_EQ(siblingCounter(dir, "IMG_0101.MOV", c.sibling), c.want);
  }
}

}  // namespace
}  // namespace pelicove::testing
