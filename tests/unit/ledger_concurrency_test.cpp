// Meant for the tsan preset: every ledger operation from several threads while delayed flushes
// run; the file written last must hold every change.
#include <gtest/gtest.h>

#include <thread>

#include "autobackup/component_records.h"
#include "autobackup/devices.h"
#include "base/strformat.h"
#include "ledger_fixture.h"
#include "status/run_progress.h"

namespace pelicove::testing {
namespace {

using LedgerConcurrencyTest = LedgerFixture;

// Pads n to the 64 hexadecimal digits that assetKey in the fixture also yields, so keyN(10) is 62
// zeros followed by "0a". Different n give different keys, which lets the final checks count them.
std::string keyN(int n) {
  return strformat("%064x", n);
}

TEST_F(LedgerConcurrencyTest, ConcurrentChangesAllReachTheFile) {
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  // The threads share this copy, so none of them has to read the ledger without its lock.
  const std::string library = a->ledger.autoLedger->LibraryID;
  for (const char* id : {"recorder-1", "recorder-2", "baseline-1"})
    ASSERT_TRUE(registerAutoDevice(a->ledger, a->folders, a->now, id, "Phone", secretText(1)).OK);
  setAutoRunProgress(a->board, "recorder-1", 1'000'000, 0);

  constexpr int kRegistrations = 8;
  constexpr int kChunks = 30;
  constexpr int kAssets = 150;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRegistrations; ++i) {
      auto ack = registerAutoDevice(a->ledger, a->folders, a->now, strformat("device-%02d", i),
                                    "Phone", secretText(2));
      EXPECT_TRUE(ack.OK) << ack.Error;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kChunks; ++i) {
      // Only chunk 0 passes true for the first flag, which starts the baseline afresh, and only
      // chunk 29 passes true for the last. One thread sends them all, because a late first chunk
      // would drop keys already added.
      EXPECT_TRUE(updateAutoBaseline(a->ledger, a->now, "baseline-1", library, i == 0, {keyN(i)},
                                     i == kChunks - 1)
                      .ok());
    }
  });
  for (const char* device : {"recorder-1", "recorder-2"}) {
    // The device is captured by value, since the loop variable is gone or changed by the time the
    // thread reads it.
    threads.emplace_back([&, device] {
      transferState t;
      t.AutoDeviceID = device;
      t.AutoLibraryID = library;
      for (int i = 0; i < kAssets; ++i) {
        // Each asset needs both components before it counts as completed, so one device makes 300
        // records for 150 assets.
        for (int component = 0; component < 2; ++component) {
          fileState f;
          f.AutoAssetKey = keyN(i);
          f.AutoComponent = component;
          f.AutoComponentCount = 2;
          f.FinalPath = strformat("/p/%s/%d-%d", device, i, component);
          f.Size = i;
          EXPECT_TRUE(recordAutoComponent(a->ledger, a->board, a->now, &t, &f).ok());
        }
        // Pauses at i = 0, 25, 50, 75, 100 and 125 spread the records over at least 120 ms,
        // leaving room for background writes between them.
        if (i % 25 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  threads.emplace_back([&] {
    // The results are dropped: these reads are here to overlap the writers, and what they see
    // depends on timing.
    for (int i = 0; i < 200; ++i) {
      (void)autoCompletedAssets(a->ledger, "recorder-1", library, {keyN(i % kAssets)}, 0, false);
      (void)autoBaselinePage(a->ledger, "baseline-1", library, 0, 10);
      (void)autoDevice(a->ledger, "recorder-2", library);
      (void)autoComponentAlreadyCompleted(a->ledger, "recorder-2", library, keyN(1), 0, 2, -1, "");
      // The index operator may insert an entry, so even this read needs the board's lock.
      std::lock_guard lock(a->board.mu);
      (void)a->board.autoRunProgress["recorder-1"].Completed;
    }
  });
  for (auto& t : threads) t.join();
  settle();

  {
    std::lock_guard lock(a->board.mu);
    // Progress counts assets, not components: 150 here, although 300 records were made.
    EXPECT_EQ(a->board.autoRunProgress["recorder-1"].Completed, kAssets);
  }
  auto b = restart();
  const auto& devices = b->ledger.autoLedger->Devices;
  // Three devices from the setup and eight from the registering thread make 11.
  EXPECT_EQ(devices.size(), 3u + kRegistrations);
  for (int i = 0; i < kRegistrations; ++i)
    EXPECT_EQ(devices.at(strformat("device-%02d", i)).SharedSecret, secretText(2));
  EXPECT_EQ(devices.at("baseline-1").Baseline.size(), static_cast<size_t>(kChunks));
  for (const char* device : {"recorder-1", "recorder-2"}) {
    SCOPED_TRACE(device);
    const auto& assets = devices.at(device).Assets;
    ASSERT_EQ(assets.size(), static_cast<size_t>(kAssets));
    for (const auto& [key, asset] : assets) {
      EXPECT_TRUE(asset.Completed) << key;
      EXPECT_EQ(asset.Components.size(), 2u) << key;
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
