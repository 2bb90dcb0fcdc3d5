// The automatic-backup ledger at the size of a large photo library: 100,000 assets with two
// components each. Prints the file's size, the time to load it at start-up, the time of one
// synchronous save, and, while components are recorded at a steady 50 per second for 20 seconds,
// the bytes written to disk per recorded component and how long a recording call was held up
// (the call does nothing slow itself, so its time is the wait for autoMu).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "autobackup/component_records.h"
#include "autobackup/devices.h"
#include "autobackup/ledger.h"
#include "base/codec.h"
#include "base/strformat.h"
#include "sandbox.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAssets = 100'000;
constexpr int kRecordsPerSecond = 50;
constexpr int kRecordSeconds = 20;
constexpr const char* kDevice = "iphone-0001";

// One sandbox for every App of the run: each is the next start of the same receiver.
testing::Sandbox& scratch() {
  static auto box = [] {
    testing::SandboxOptions o;
    o.pinnedClock = false;
    return testing::makeSandbox(o);
  }();
  return *box;
}

std::unique_ptr<App> makeApp() {
  return scratch().newApp();
}

std::string assetKey(int n) {
  return strformat("%064x", n);
}

fileState component(int asset, int index) {
  fileState f;
  f.AutoAssetKey = assetKey(asset);
  f.AutoComponent = index;
  f.AutoComponentCount = 2;
  f.FinalPath = strformat("C:\\Users\\ana\\Pictures\\Pelicove Auto\\Ana's iPhone\\IMG_%06d%s",
                          asset, index == 0 ? ".HEIC" : ".MOV");
  f.Size = 2'400'000 + asset;
  f.SHA256 = std::string(64, 'c');
  return f;
}

// Writes the large ledger once, through the same operations a phone's run uses.
void ensureLedgerFile() {
  static bool done = false;
  if (done) return;
  auto a = makeApp();
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  if (!registerAutoDevice(*a, kDevice, "Ana's iPhone", base64Encode(Bytes(32, 7))).OK) std::abort();
  transferState t;
  t.AutoDeviceID = kDevice;
  t.AutoLibraryID = a->ledger.autoLedger->LibraryID;
  for (int i = 0; i < kAssets; ++i) {
    for (int c = 0; c < 2; ++c) {
      fileState f = component(i, c);
      recordAutoComponent(*a, &t, &f);
    }
  }
  if (!a->streamThreads.waitIdle(std::chrono::minutes(2)) || !saveAutoLedger(a->ledger))
    std::abort();
  done = true;
}

void LedgerLoadAtStartup(benchmark::State& state) {
  ensureLedgerFile();
  for (auto _ : state) {
    auto a = makeApp();
    auto ledger = loadOrCreateAutoLedger(a->ledger);
    if (ledger->Devices.at(kDevice).Assets.size() != kAssets) state.SkipWithError("wrong ledger");
    benchmark::DoNotOptimize(ledger);
  }
  state.counters["file_MiB"] =
      static_cast<double>(fs::file_size(makeApp()->ledger.path())) / (1024.0 * 1024.0);
}

void LedgerSynchronousSave(benchmark::State& state) {
  ensureLedgerFile();
  auto a = makeApp();
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  for (auto _ : state) {
    if (!saveAutoLedger(a->ledger)) state.SkipWithError("save failed");
  }
}

void LedgerSteadyRecording(benchmark::State& state) {
  ensureLedgerFile();
  auto a = makeApp();
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  transferState t;
  t.AutoDeviceID = kDevice;
  t.AutoLibraryID = a->ledger.autoLedger->LibraryID;
  const int total = kRecordsPerSecond * kRecordSeconds;
  std::vector<double> heldMs;
  uint64_t writes = 0, bytes = 0;
  for (auto _ : state) {
    heldMs.clear();
    uint64_t writes0, bytes0;
    {
      std::lock_guard lock(a->ledger.autoLedgerWriteMu);
      writes0 = a->ledger.autoLedgerWrites;
      bytes0 = a->ledger.autoLedgerBytesWritten;
    }
    auto next = Clock::now();
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(1000 / kRecordsPerSecond);
      fileState f = component(kAssets + i / 2, i % 2);
      auto start = Clock::now();
      recordAutoComponent(*a, &t, &f);
      heldMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    a->streamThreads.waitIdle(std::chrono::minutes(2));
    std::lock_guard lock(a->ledger.autoLedgerWriteMu);
    writes = a->ledger.autoLedgerWrites - writes0;
    bytes = a->ledger.autoLedgerBytesWritten - bytes0;
  }
  std::sort(heldMs.begin(), heldMs.end());
  double sum = 0;
  for (double ms : heldMs) sum += ms;
  state.counters["components"] = total;
  state.counters["file_writes"] = static_cast<double>(writes);
  state.counters["KiB_written_per_component"] = static_cast<double>(bytes) / total / 1024.0;
  state.counters["wait_mean_ms"] = sum / static_cast<double>(heldMs.size());
  state.counters["wait_p99_ms"] = heldMs[heldMs.size() * 99 / 100];
  state.counters["wait_max_ms"] = heldMs.back();
}

BENCHMARK(LedgerLoadAtStartup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LedgerSynchronousSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LedgerSteadyRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pelicove

BENCHMARK_MAIN();
