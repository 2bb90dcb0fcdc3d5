// The automatic-backup ledger at the size of a large photo library: 100,000 assets with two
// components each. Prints the file's size; the time to load it at start-up, alone and with a
// journal just short of being folded; the time of one synchronous save; and, while components
// are recorded at a steady 50 per second for 20 seconds, and then as fast as eight streams can
// for 100,000 more (through at least one fold of ledger.json), the bytes written to disk per
// recorded component (ledger.json and journal), how long a recording call took (it returns once
// its line is on disk) and, for the waits for autoMu of a thread that asks the ledger every
// millisecond meanwhile, the longest, the 99.9th percentile and how many took over 10 ms.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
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
#include "autobackup/ledger_changes.h"
#include "autobackup/ledger_journal_lines.h"
#include "base/codec.h"
#include "base/json.h"
#include "base/strformat.h"
#include "platform/files.h"
#include "sandbox.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAssets = 100'000;
constexpr int kRecordsPerSecond = 50;
constexpr int kRecordSeconds = 20;
constexpr int kBulkComponents = 100'000;
constexpr int kBulkStreams = 8;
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

// Writes the large ledger once. The components are put in memory as their journal lines would
// put them; recording each with its sync would take minutes.
void ensureLedgerFile() {
  static bool done = false;
  if (done) return;
  auto a = makeApp();
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  if (!registerAutoDevice(a->ledger, a->folders, a->now, kDevice, "Ana's iPhone",
                          base64Encode(Bytes(32, 7)))
           .OK)
    std::abort();
  {
    std::lock_guard lock(a->ledger.autoMu);
    for (int i = 0; i < kAssets; ++i) {
      for (int c = 0; c < 2; ++c) {
        const fileState f = component(i, c);
        const auto change = componentChange(
            kDevice, f.AutoAssetKey, f.AutoComponentCount,
            autoComponentRecord{f.AutoComponent,
                                f.FinalPath.substr(f.FinalPath.find_last_of('\\') + 1), f.FinalPath,
                                f.Size, f.SHA256, Time{1'800'000'000, 0, 0}});
        if (!applyLedgerChange(*a->ledger.autoLedger, change)) std::abort();
      }
    }
  }
  if (!saveAutoLedger(a->ledger)) std::abort();
  (void)a->ledger.journal.discard();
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

// A journal of lines for new assets, just short of the size that has it folded.
void LedgerLoadWithJournal(benchmark::State& state) {
  ensureLedgerFile();
  auto a = makeApp();
  const auto ledgerBytes = fs::file_size(a->ledger.path());
  std::string library;
  {
    auto ledger = loadOrCreateAutoLedger(a->ledger);
    library = ledger->LibraryID;
  }
  std::string text;
  {
    json::Writer w;
    text = journalLine(0, json::encodeCompact(w.value(headerChange(library))));
  }
  int lines = 0;
  for (int i = 0; text.size() < ledgerBytes / 4 - 1024; ++i, ++lines) {
    const fileState f = component(kAssets + i / 2, i % 2);
    const auto change =
        componentChange(kDevice, f.AutoAssetKey, 2,
                        autoComponentRecord{f.AutoComponent, "IMG.HEIC", f.FinalPath, f.Size,
                                            f.SHA256, Time{1'800'000'000, 0, 0}});
    text += journalLine(static_cast<uint64_t>(i + 1),
                        encodeLedgerChange(change, a->ledger.protection()).value());
  }
  if (!platform::atomicWriteFile(a->ledger.journal.file(), text, 0600)) std::abort();
  for (auto _ : state) {
    auto b = makeApp();
    auto ledger = loadOrCreateAutoLedger(b->ledger);
    if (ledger->Devices.at(kDevice).Assets.size() != kAssets + static_cast<size_t>(lines) / 2)
      state.SkipWithError("wrong ledger");
    benchmark::DoNotOptimize(ledger);
  }
  fs::remove(a->ledger.journal.file());
  state.counters["journal_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["journal_lines"] = lines;
}

struct writtenFigures {
  uint64_t ledgerWrites = 0;
  uint64_t bytes = 0;  // ledger.json and journal
  uint64_t syncs = 0;
};

writtenFigures written(LedgerStore& l) {
  writtenFigures f;
  {
    std::lock_guard lock(l.autoLedgerWriteMu);
    f.ledgerWrites = l.autoLedgerWrites;
    f.bytes = l.autoLedgerBytesWritten;
  }
  f.bytes += l.journal.bytesWritten();
  f.syncs = l.journal.syncs();
  return f;
}

// Asks the ledger every millisecond, as a stream's queries do, and keeps every wait. The longest
// one on this kind of machine is often the virtual processor itself stalling while some thread
// holds the lock, so the 99.9th percentile is printed beside it.
class AutoMuProbe {
 public:
  AutoMuProbe(LedgerStore& l, std::string library)
      : thread_([this, &l, library = std::move(library)] {
          while (!stop_) {
            const auto start = Clock::now();
            (void)autoComponentAlreadyCompleted(l, kDevice, library, assetKey(1), 0, 2, -1, "");
            waitsMs_.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~AutoMuProbe() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void count(benchmark::State& state) {
    stop();
    if (waitsMs_.empty()) return;
    std::sort(waitsMs_.begin(), waitsMs_.end());
    state.counters["autoMu_wait_max_ms"] = waitsMs_.back();
    state.counters["autoMu_wait_p999_ms"] = waitsMs_[waitsMs_.size() * 999 / 1000];
    state.counters["autoMu_waits_over_10ms"] = static_cast<double>(
        waitsMs_.end() - std::upper_bound(waitsMs_.begin(), waitsMs_.end(), 10.0));
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<double> waitsMs_;
  std::thread thread_;
};

void countWritten(benchmark::State& state, const writtenFigures& from, const writtenFigures& to,
                  int components) {
  state.counters["components"] = components;
  state.counters["ledger_json_writes"] = static_cast<double>(to.ledgerWrites - from.ledgerWrites);
  state.counters["journal_syncs"] = static_cast<double>(to.syncs - from.syncs);
  state.counters["KiB_written_per_component"] =
      static_cast<double>(to.bytes - from.bytes) / components / 1024.0;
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
  writtenFigures from, to;
  for (auto _ : state) {
    heldMs.clear();
    from = written(a->ledger);
    AutoMuProbe probe(a->ledger, t.AutoLibraryID);
    auto next = Clock::now();
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(1000 / kRecordsPerSecond);
      fileState f = component(kAssets + i / 2, i % 2);
      auto start = Clock::now();
      (void)recordAutoComponent(a->ledger, a->board, a->now, &t, &f);
      heldMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    a->streamThreads.waitIdle(std::chrono::minutes(2));
    probe.count(state);
    to = written(a->ledger);
  }
  std::sort(heldMs.begin(), heldMs.end());
  double sum = 0;
  for (double ms : heldMs) sum += ms;
  countWritten(state, from, to, total);
  state.counters["record_mean_ms"] = sum / static_cast<double>(heldMs.size());
  state.counters["record_p99_ms"] = heldMs[heldMs.size() * 99 / 100];
  state.counters["record_max_ms"] = heldMs.back();
}

// New components as fast as eight streams record them, long enough for the journal to be
// folded into ledger.json at least once: the bytes per component amortise the folds.
void LedgerBulkRecording(benchmark::State& state) {
  ensureLedgerFile();
  auto a = makeApp();
  a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
  transferState t;
  t.AutoDeviceID = kDevice;
  t.AutoLibraryID = a->ledger.autoLedger->LibraryID;
  writtenFigures from, to;
  for (auto _ : state) {
    from = written(a->ledger);
    AutoMuProbe probe(a->ledger, t.AutoLibraryID);
    std::atomic<int> next{0};
    std::vector<std::thread> streams;
    for (int s = 0; s < kBulkStreams; ++s) {
      streams.emplace_back([&] {
        for (int i = next++; i < kBulkComponents; i = next++) {
          fileState f = component(2 * kAssets + i / 2, i % 2);
          (void)recordAutoComponent(a->ledger, a->board, a->now, &t, &f);
        }
      });
    }
    for (auto& s : streams) s.join();
    a->streamThreads.waitIdle(std::chrono::minutes(5));
    probe.count(state);
    to = written(a->ledger);
  }
  countWritten(state, from, to, kBulkComponents);
  state.counters["components_per_s"] =
      benchmark::Counter(kBulkComponents, benchmark::Counter::kIsRate);
}

BENCHMARK(LedgerLoadAtStartup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LedgerLoadWithJournal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LedgerSynchronousSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LedgerSteadyRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(LedgerBulkRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pelicove

BENCHMARK_MAIN();
