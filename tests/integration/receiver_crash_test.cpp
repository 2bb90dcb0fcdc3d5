// The real receiver killed with SIGKILL at random moments of multi-file transfers and restarted
// on the same folders each time, while the phone keeps resuming: nothing may be lost, doubled,
// left half-written or recorded unreadably, and no photo of an automatic backup that the phone
// heard was stored is missing from the ledger after the restart. PELICOVE_CRASH_KILLS raises the
// number of kills (scripts/crash-stress), PELICOVE_CRASH_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "devkit_harness.h"
#include "platform/crypto.h"
#include "receiver_process.h"
#include "transfer/transfer_state.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

class ReceiverCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devservice::DevServiceOptions o;
    o.stateDir = tmp.path() / "service";
    o.host = "127.0.0.1";
    auto started = devservice::DevService::start(o);
    ASSERT_TRUE(started.ok()) << started.error();
    service = std::move(*started);
    receiver = std::make_unique<ReceiverProcess>(
        tmp.path() / "receiver",
        std::vector<std::string>{"PELICOVE_SERVICE_URL=" + service->baseURL(),
                                 "PELICOVE_CA_FILE=" + service->caFile()});
  }

  void TearDown() override {
    receiver.reset();
    if (service) service->stop();
  }

  // A phone process from the shared state folder, pointed at the receiver's current port.
  std::unique_ptr<phone::Phone> phoneAt(int port) {
    phone::PhoneOptions o;
    o.stateDir = tmp.path() / "phone";
    o.caFile = service->caFile();
    o.direct = {{"127.0.0.1", port}};
    o.route = phone::Route::direct;
    o.timeouts.dial = 5s;
    o.replyTimeout = 20s;
    auto p = phone::Phone::open(o);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? std::move(*p) : nullptr;
  }

  // What the receiver says it stores of the camera's assets, asked as the phone asks before a run.
  Result<phone::BackupPlan> planAt(int port, const fs::path& camera) {
    auto p = phoneAt(port);
    auto stream = p->connectAuto(phone::AutoVia::trusted);
    if (!stream) return stream.takeError();
    const auto& state = p->state();
    return phone::planBackup(**stream, {state.DeviceID, state.DeviceName, state.Auto.LibraryID},
                             phone::scanAssets(camera), false, 20s);
  }

  // Files of random sizes up to maxSize, the first one empty, totalling at least `total` bytes.
  std::vector<fs::path> files(size_t total, size_t maxSize, std::mt19937_64& rng) {
    std::vector<fs::path> out;
    std::uniform_int_distribution<size_t> size(1, maxSize);
    for (size_t sum = 0, i = 0; sum < total; ++i) {
      auto path = tmp.path() / "camera" / ("IMG_" + std::to_string(1000 + i) + ".MOV");
      fs::create_directories(path.parent_path());
      Bytes data(i == 0 ? 0 : size(rng));
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()),
                 static_cast<std::streamsize>(data.size()));
      sum += data.size();
      out.push_back(path);
    }
    return out;
  }

  TempDir tmp;
  std::unique_ptr<devservice::DevService> service;
  std::unique_ptr<ReceiverProcess> receiver;

  // Kills the receiver `kills` times, each after up to `window` more bytes, while one transfer
  // of files up to maxSize bytes goes on; then checks every file arrived once.
  void killWhileSending(uint64_t kills, size_t maxSize, int64_t window);

  // Starts the receiver and pairs the phone with it; the receiver's port.
  std::optional<int> startPaired() {
    auto port = receiver->start();
    EXPECT_TRUE(port) << "the receiver did not start";
    if (!port) return std::nullopt;
    EXPECT_TRUE(receiver->waitOutput("Scan this QR code")) << "no session was created";
    auto p = phoneAt(*port);
    auto paired = p->pair(service->state().sessions().front().pairingURI);
    EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error());
    return port;
  }
};

TEST_F(ReceiverCrashTest, EveryFileArrivesOnceWhateverMomentTheReceiverDies) {
  killWhileSending(envNumber("PELICOVE_CRASH_KILLS", 20), 3 << 20, 1 << 20);
}

// Over 32 files, saves after finished files are batched (every 1/32 of the files): kills land
// between a published file and the save that records it, and the phone resumes the same
// transfer each time.
TEST_F(ReceiverCrashTest, ManySmallFilesArriveOnceThroughBatchedSaves) {
  killWhileSending(envNumber("PELICOVE_CRASH_KILLS", 30), 16 << 10, 64 << 10);
}

// Large files: kills land while chunks are read ahead and the partial file is written back as
// it grows, and each resume hashes the part already on the disk before the rest arrives.
TEST_F(ReceiverCrashTest, LargeFilesArriveWholeWhenKilledWhileStreaming) {
  killWhileSending(envNumber("PELICOVE_CRASH_KILLS", 12), 24 << 20, 6 << 20);
}

// One small photo per asset, so that a stored asset is a completed one. After every kill, the
// restarted receiver must report complete every asset whose receipt reached the phone; the
// phone then asks which assets are stored and sends the rest under a new transfer id, so a photo
// published but not yet recorded when the receiver died must be found, not stored again.
TEST_F(ReceiverCrashTest, EveryBackupPhotoIsStoredOnceAndRecordedWhateverMomentTheReceiverDies) {
  const uint64_t kills = envNumber("PELICOVE_CRASH_KILLS", 30);
  const uint64_t seed = envNumber("PELICOVE_CRASH_SEED", std::random_device{}());
  SCOPED_TRACE("PELICOVE_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  constexpr int64_t kWindow = 128 << 10;
  const auto camera = tmp.path() / "camera";
  const auto sent = files((kills + 4) * kWindow, 12 << 10, rng);
  std::map<std::string, std::string> assetOf;  // path -> asset key
  for (const auto& asset : phone::scanAssets(camera)) {
    ASSERT_EQ(asset.components.size(), 1u);
    assetOf[asset.components[0].string()] = asset.key;
  }

  auto port = startPaired();
  ASSERT_TRUE(port);
  ASSERT_TRUE(phoneAt(*port)->registerForBackup().ok());

  std::mutex mu;
  std::set<std::string> acknowledged;
  std::uniform_int_distribution<int64_t> moment(0, kWindow);
  // From a file's last chunk on: the receiver is then checking, publishing and recording it.
  std::uniform_int_distribution<int> afterLastChunkUs(0, 8000);
  uint64_t killed = 0;
  size_t checked = 0;
  // Each attempt plans the whole run again before it sends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + 20 * kills);
  while (killed < kills) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the backup makes no progress";
    auto p = phoneAt(*port);
    ASSERT_TRUE(p);
    std::promise<void> due;
    auto dueFuture = due.get_future();
    bool fired = false;
    phone::BackupOptions o;
    o.newTransfer = true;
    o.send.chunkSize = 64 * 1024;
    o.send.onProgress = [&, at = moment(rng)](const phone::SendProgress& progress) {
      if (fired || progress.sentTotal < at || progress.fileOffset != progress.fileSize) return;
      fired = true;
      due.set_value();
    };
    o.send.onReceipt = [&](const phone::FileResult& f) {
      std::lock_guard lock(mu);
      acknowledged.insert(assetOf.at(f.path));
    };
    auto running = std::async(std::launch::async, [&] { return p->backup(camera, o); });
    while (dueFuture.wait_for(5ms) != std::future_status::ready &&
           running.wait_for(0s) != std::future_status::ready) {
    }
    if (dueFuture.wait_for(0s) != std::future_status::ready) {
      auto r = running.get();
      ASSERT_FALSE(r.ok() && r->transfer.allOK()) << "the backup ended before kill " << killed + 1;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(afterLastChunkUs(rng)));
    receiver->kill(SIGKILL);
    ++killed;
    (void)running.get();
    port = receiver->start();
    ASSERT_TRUE(port) << "the receiver did not restart after kill " << killed;

    auto plan = planAt(*port, camera);
    ASSERT_TRUE(plan.ok()) << plan.error();
    const std::set<std::string> completed(plan->completed.begin(), plan->completed.end());
    std::lock_guard lock(mu);
    for (const auto& key : acknowledged)
      EXPECT_TRUE(completed.contains(key)) << "acknowledged before kill " << killed << ": " << key;
    checked = acknowledged.size();
  }
  EXPECT_GT(checked, 0u) << "no receipt reached the phone before the last kill";
  // Left alone, the backup completes, every photo stored once.
  phone::BackupOptions rest;
  rest.newTransfer = true;
  auto last = phoneAt(*port)->backup(camera, rest);
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_TRUE(last->transfer.allOK());
  {
    auto plan = planAt(*port, camera);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_TRUE(plan->missing.empty()) << plan->missing.size() << " assets not recorded";
  }
  receiver->kill(SIGTERM);
  std::map<std::string, std::vector<std::string>> copies;  // content -> stored names
  for (const auto& e : fs::recursive_directory_iterator(receiver->saveDir())) {
    if (e.is_regular_file()) copies[readFile(e.path())].push_back(e.path().filename().string());
  }
  size_t stored = 0;
  for (const auto& [content, names] : copies) {
    stored += names.size();
    EXPECT_EQ(names.size(), 1u) << "stored " << names.size() << " times: " << names.front();
  }
  EXPECT_EQ(stored, sent.size()) << "every photo once, nothing more";
}

void ReceiverCrashTest::killWhileSending(uint64_t kills, size_t maxSize, int64_t window) {
  const uint64_t seed = envNumber("PELICOVE_CRASH_SEED", std::random_device{}());
  SCOPED_TRACE("PELICOVE_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  auto port = receiver->start();
  ASSERT_TRUE(port) << "the receiver did not start";
  ASSERT_TRUE(receiver->waitOutput("Scan this QR code")) << "no session was created";
  {
    auto p = phoneAt(*port);
    auto paired = p->pair(service->state().sessions().front().pairingURI);
    ASSERT_TRUE(paired.ok()) << paired.error();
  }

  // One transfer, so that the receiver always holds it unfinished: a paired session without
  // one is not kept over a restart, and the phone would have to pair again. Each attempt is
  // killed after up to `window` more data, wherever the receiver then is (writing, saving its
  // state, publishing, answering); the data left always outlasts the kills.
  const auto sent = files((kills + 4) * static_cast<size_t>(window), maxSize, rng);
  if (maxSize < static_cast<size_t>(window)) {
    ASSERT_GT(sent.size(), 32u) << "too few files for batched saves";
  }
  std::uniform_int_distribution<int64_t> moment(0, window);
  uint64_t killed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + 5 * kills);
  while (killed < kills) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the transfer makes no progress";
    auto p = phoneAt(*port);
    ASSERT_TRUE(p);
    std::promise<void> due;
    auto dueFuture = due.get_future();
    bool fired = false;
    phone::SendOptions o;
    o.chunkSize = 64 * 1024;
    o.onProgress = [&, at = moment(rng)](const phone::SendProgress& progress) {
      if (fired || progress.sentTotal < at) return;
      fired = true;
      due.set_value();
    };
    auto sending = std::async(std::launch::async, [&] { return p->send(sent, o); });
    while (dueFuture.wait_for(5ms) != std::future_status::ready &&
           sending.wait_for(0s) != std::future_status::ready) {
    }
    if (dueFuture.wait_for(0s) != std::future_status::ready) {
      auto r = sending.get();
      ASSERT_FALSE(r.ok() && r->allOK()) << "the transfer ended before kill " << killed + 1;
      continue;
    }
    receiver->kill(SIGKILL);
    ++killed;
    (void)sending.get();
    port = receiver->start();
    ASSERT_TRUE(port) << "the receiver did not restart after kill " << killed;
  }
  // Left alone, the transfer completes.
  auto last = phoneAt(*port)->send(sent, {});
  ASSERT_TRUE(last.ok()) << last.error();
  for (const auto& f : last->files) EXPECT_TRUE(f.ok) << f.name << ": " << f.error;
  receiver->kill(SIGTERM);

  std::map<std::string, std::string> saved;
  for (const auto& e : fs::directory_iterator(receiver->saveDir()))
    saved[e.path().filename().string()] = readFile(e.path());
  EXPECT_EQ(saved.size(), sent.size()) << "every file once, nothing more";
  for (const auto& f : sent) {
    auto it = saved.find(f.filename().string());
    ASSERT_NE(it, saved.end()) << f.filename() << " is missing";
    EXPECT_TRUE(it->second == readFile(f)) << f.filename() << " differs";
  }
  for (const auto& root : {receiver->saveDir(), receiver->dataDir()}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(".pelicove-copy-"), std::string::npos) << e.path();
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
      if (name == "state.json") {
        auto t = decodeTransferState(readFile(e.path()));
        EXPECT_TRUE(t.ok()) << e.path() << ": " << (t.ok() ? "" : t.error());
      }
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
