// File reception driven on a receive context without the network: one large file, and peak memory
// with eight streams at once. Beside the first, the floor of the same bytes through AES-256-GCM
// open, SHA-256 twice and a write to a file, on one thread.
//
// PELICOVE_BENCH_MIB sets the large file's size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "memory_conn.h"
#include "platform/crypto.h"
#include "receive/handlers.h"
#include "receive/rx_context.h"
#include "sandbox.h"
#include "transfer/low_impact_sha256.h"
#include "wire/chunk.h"
#include "wire/messages.h"
#include "wire/records.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSession = "session-0123456789abcdef";
constexpr std::string_view kTransfer = "transfer-bench-0001";

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void check(const Status& st, const char* what) {
  if (!st) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().c_str());
    std::exit(1);
  }
}

std::unique_ptr<platform::Aes256Gcm> cipher() {
  auto c = platform::Aes256Gcm::create(Bytes(32, 0x42));
  if (!c) std::abort();
  return std::move(c).value();
}

// The largest chunk a record carries: one 256 KiB record per chunk, as the phone sends them.
struct Chunker {
  explicit Chunker(std::string id) : fileID(std::move(id)) {
    const size_t dataSize = kMaxPayloadSize - kChunkHeaderSize - fileID.size();
    Bytes data(dataSize);
    for (size_t i = 0; i < dataSize; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    body = encodeChunk(fileID, 0, data);
  }
  size_t dataSize() const { return body.size() - kChunkHeaderSize - fileID.size(); }
  ByteView data() const { return ByteView(body).subspan(kChunkHeaderSize + fileID.size()); }
  // The same data at another offset: only the offset field changes, so nothing is hashed again.
  ByteView at(int64_t offset) {
    for (int i = 0; i < 8; ++i)
      body[2 + fileID.size() + static_cast<size_t>(i)] =
          static_cast<uint8_t>(static_cast<uint64_t>(offset) >> (56 - 8 * i));
    return body;
  }
  std::string fileID;
  Bytes body;
};

// The receiver in a sandbox of its own.
std::unique_ptr<testing::Sandbox> receiver() {
  testing::SandboxOptions o;
  o.pinnedClock = false;
  o.deviceKeyFill = 0x11;
  return testing::makeSandbox(o);
}

struct Stream {
  Stream(testing::Sandbox& box, const std::string& transferID, const std::string& fileID,
         int64_t size)
      : chunker(fileID) {
    App& a = *box.app;
    crypto.send = cipher();
    crypto.sessionID = std::string(kSession);
    ctx = newRxContext(a.reception, std::string(kSession), ReceiveMode::Direct, crypto,
                       std::make_shared<testing::MemoryConn>());
    auto t = std::make_shared<transferState>();
    t->TransferID = transferID;
    t->SessionID = std::string(kSession);
    t->Status = "active";
    const auto dir = box.transferPath(transferID);
    fs::create_directories(dir);
    fileState f;
    f.ID = fileID;
    f.Name = fileID + ".mov";
    f.Size = size;
    f.PartPath = (dir / (fileID + ".part")).string();
    f.FinalPath = (fs::path(a.folders.saveDir) / f.Name).string();
    t->Files.push_back(f);
    ctx->transfer = t;
  }

  // One file from offset 0 to its size, each chunk first opened from a sealed record as the
  // stream's thread does. Returns the number of records.
  int64_t receive(int64_t size) {
    auto sealer = cipher();
    auto opener = cipher();
    // Opening costs the same whatever the record holds, so one sealed record stands for all.
    const Bytes envelope = sealEnvelope(*sealer, kSession, 1, kKindChunk, chunker.at(0)).value();
    check(beginFile(*ctx, std::string(ctx->transfer->TransferID), chunker.fileID, 0), "begin");
    int64_t records = 0;
    for (int64_t off = 0; off < size;) {
      auto opened = openEnvelope(*opener, kSession, envelope);
      if (!opened) std::abort();
      benchmark::DoNotOptimize(opened->payload.data());
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunker.dataSize()), size - off);
      ByteView body = chunker.at(off);
      if (n < static_cast<int64_t>(chunker.dataSize())) {
        // The last, shorter chunk needs its own hash.
        const Bytes last =
            encodeChunk(chunker.fileID, off, chunker.data().first(static_cast<size_t>(n)));
        check(handleChunk(*ctx, last), "chunk");
      } else {
        check(handleChunk(*ctx, body), "chunk");
      }
      off += n;
      ++records;
    }
    check(finishFile(*ctx, ctx->transfer->TransferID, chunker.fileID, "", 0), "finish");
    if (!ctx->transfer->Files[0].Completed) {
      std::fprintf(stderr, "file was not accepted\n");
      std::exit(1);
    }
    return records;
  }

  cryptoState crypto;
  std::unique_ptr<rxContext> ctx;
  Chunker chunker;
};

struct Figures {
  double wall = 0;
  double cpu = 0;
};

Figures floorRun(const fs::path& path, int64_t size, Chunker& chunker) {
  auto sealer = cipher();
  auto opener = cipher();
  const Bytes envelope = sealEnvelope(*sealer, kSession, 1, kKindChunk, chunker.at(0)).value();
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const auto t0 = Clock::now();
  const double c0 = cpuSeconds();
  platform::Sha256 whole;
  for (int64_t off = 0; off < size;) {
    auto opened = openEnvelope(*opener, kSession, envelope);
    if (!opened) std::abort();
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunker.dataSize()), size - off);
    const ByteView data =
        ByteView(opened->payload)
            .subspan(kChunkHeaderSize + chunker.fileID.size(), static_cast<size_t>(n));
    benchmark::DoNotOptimize(platform::sha256(data));
    whole.update(data);
    if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    off += n;
  }
  benchmark::DoNotOptimize(whole.finish());
  ::close(fd);
  Figures f{std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds() - c0};
  fs::remove(path);
  return f;
}

void largeFile(const fs::path& root) {
  int64_t mib = 1024;
  if (const char* env = std::getenv("PELICOVE_BENCH_MIB")) mib = std::max(1L, std::atol(env));
  const int64_t size = mib * 1'048'576;
  const double gib = static_cast<double>(size) / (1024.0 * 1024 * 1024);
  const double mb = static_cast<double>(size) / 1e6;

  auto r = receiver();
  Stream s(*r, std::string(kTransfer), "file-large-0001", size);
  Figures floor = floorRun(root / "floor.bin", size, s.chunker);

  const auto t0 = Clock::now();
  const double c0 = cpuSeconds();
  const int64_t records = s.receive(size);
  const Figures recv{std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds() - c0};
  // The final hash sleeps 1 ms after each 1 MiB block so as not to starve the PC.
  const double pauses = static_cast<double>((size + kLowImpactBlock - 1) / kLowImpactBlock) * 1e-3;
  const double recvWall = recv.wall - pauses;

  std::printf("one large file: %lld MiB in %lld records of %zu data bytes\n",
              static_cast<long long>(mib), static_cast<long long>(records), s.chunker.dataSize());
  std::printf(
      "  receiver  %8.1f MB/s  %6.3f CPU s/GiB  (%.2f s wall, of which %.2f s hash pauses)\n",
      mb / recvWall, recv.cpu / gib, recv.wall, pauses);
  std::printf("  floor     %8.1f MB/s  %6.3f CPU s/GiB  (AES-256-GCM open, SHA-256 twice, write)\n",
              mb / floor.wall, floor.cpu / gib);
  std::printf(
      "  throughput ratio %.2f (goal >= 0.7), CPU ratio %.2f (goal <= 1.3); hash pauses "
      "excluded\n",
      floor.wall / recvWall, recv.cpu / floor.cpu);
  std::printf("  with hash pauses: %.1f MB/s\n", mb / recv.wall);
}

void eightStreams() {
  constexpr int kStreams = 8;
  constexpr int64_t kPerStream = 64 * 1'048'576;
  auto r = receiver();
  const long before = peakRssKiB();
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; ++i)
    streams.push_back(std::make_unique<Stream>(*r, "transfer-eight-000" + std::to_string(i),
                                               "file-eight-000" + std::to_string(i), kPerStream));
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (auto& s : streams) threads.emplace_back([&s] { s->receive(kPerStream); });
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "eight streams of 256 KiB records, %d MiB each: peak RSS %.1f MB (goal < 64 MB; "
      "%.1f MB before the streams), %.1f MB/s together\n",
      static_cast<int>(kPerStream / 1'048'576), static_cast<double>(peakRssKiB()) * 1024 / 1e6,
      static_cast<double>(before) * 1024 / 1e6,
      static_cast<double>(kStreams * kPerStream) / 1e6 / wall);
}

}  // namespace
}  // namespace pelicove

int main() {
  // Peak memory first, before the large file's buffers raise the high-water mark.
  pelicove::eightStreams();
  pelicove::testing::TempDir scratch;
  pelicove::largeFile(scratch.path());
  return 0;
}
