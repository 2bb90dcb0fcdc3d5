// Many small files through the receive path of one stream: manifest, resume plan, then begin,
// checked chunk and finish for each file, as the phone sends them. Prints files per second for a
// manifest of 200 and of 2,000 files and for 10,000 files as five transfers in a row, and the
// bytes written to "state.json" per file received (the file is replaced on each save, so a new
// inode after a step means one save of its current size). The same for automatic transfers, where
// every verified file is also recorded in the backup ledger: 2,000 files on one stream and on four
// streams at once.
//
// Peak memory with eight streams of 256 KiB records is printed by bench_receive_bench.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <thread>

#include "app/app.h"
#include "autobackup/devices.h"
#include "autobackup/ledger.h"
#include "base/codec.h"
#include "base/ids.h"
#include "memory_conn.h"
#include "platform/crypto.h"
#include "receive/handlers.h"
#include "receive/rx_context.h"
#include "sandbox.h"
#include "wire/chunk.h"
#include "wire/messages.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSession = "session-0123456789abcdef";
constexpr size_t kFileSize = 64 * 1024;

void check(const Status& st, const char* what) {
  if (!st) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().c_str());
    std::exit(1);
  }
}

// One photo: distinct bytes, so that every file has its own hash.
struct Photo {
  std::string id;
  std::string name;
  Bytes data;
  std::string sha256;
  Bytes chunk;  // the whole file as one chunk body
};

Photo makePhoto(int serial) {
  Photo p;
  char buf[32];
  std::snprintf(buf, sizeof buf, "f%07d", serial);  // ids are at least 8 characters
  p.id = buf;
  std::snprintf(buf, sizeof buf, "IMG_%04d.HEIC", serial % 10000);
  p.name = buf;
  p.data.resize(kFileSize);
  uint32_t x = static_cast<uint32_t>(serial) * 2654435761u + 1;
  for (auto& b : p.data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  const auto digest = platform::sha256(p.data);
  p.sha256 = hexEncode(ByteView(digest.data(), digest.size()));
  p.chunk = encodeChunk(p.id, 0, digest, p.data);
  return p;
}

constexpr const char* kDevice = "iphone-0001";

std::unique_ptr<rxContext> newStream(App& a, const std::string& session, ReceiveMode mode,
                                     cryptoState& crypto) {
  crypto.send = platform::Aes256Gcm::create(Bytes(32, 0x42)).value();
  crypto.sessionID = session;
  return newRxContext(a.reception, session, mode, crypto, std::make_shared<testing::MemoryConn>());
}

// The receiver in a sandbox of its own, with one stream on an in-memory connection.
struct Receiver {
  Receiver() {
    testing::SandboxOptions o;
    o.pinnedClock = false;
    o.deviceKeyFill = 0x11;
    box = testing::makeSandbox(o);
    ctx = newStream(*box->app, std::string(kSession), ReceiveMode::Direct, crypto);
  }
  std::unique_ptr<testing::Sandbox> box;
  cryptoState crypto;
  std::unique_ptr<rxContext> ctx;
};

// A receiver that trusts one phone, with streams of that phone's automatic backup.
struct AutoReceiver {
  AutoReceiver() {
    testing::SandboxOptions o;
    o.pinnedClock = false;
    o.deviceKeyFill = 0x11;
    o.ledger = testing::SandboxLedger::Loaded;
    box = testing::makeSandbox(o);
    auto ack = registerAutoDevice(box->app->ledger, box->app->folders, box->app->now, kDevice,
                                  "Ana's iPhone", base64Encode(Bytes(32, 7)));
    if (!ack.OK) {
      std::fprintf(stderr, "registration: %s\n", ack.Error.c_str());
      std::exit(1);
    }
    library = ack.LibraryID;
  }
  std::unique_ptr<rxContext> stream(cryptoState& crypto) {
    return newStream(*box->app, autoSessionID(library, kDevice), ReceiveMode::AutoDirect, crypto);
  }
  std::unique_ptr<testing::Sandbox> box;
  std::string library;
};

// Counts the saves of one transfer's state file by its inode.
struct StateCounter {
  fs::path path;
  ino_t lastInode = 0;
  int64_t bytes = 0;
  int64_t saves = 0;
  void look() {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_ino == lastInode) return;
    lastInode = st.st_ino;
    bytes += st.st_size;
    ++saves;
  }
};

struct Figures {
  double seconds = 0;
  int64_t files = 0;
  int64_t stateBytes = 0;
  int64_t saves = 0;
};

// One transfer of count photos starting at serial first, on the given stream; an automatic one
// (library not empty) sends each photo as a one-component asset.
Figures sendOn(rxContext& ctx, const fs::path& statePath, const std::string& transferID, int first,
               int count, const std::string& library = "") {
  const bool automatic = !library.empty();
  std::vector<Photo> photos;
  photos.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) photos.push_back(makePhoto(first + i));
  std::vector<fileMeta> files;
  for (const auto& p : photos) {
    fileMeta m;
    m.ID = p.id;
    m.Name = p.name;
    m.Size = static_cast<int64_t>(kFileSize);
    m.MIME = "image/heic";
    m.SHA256 = p.sha256;
    if (automatic) {
      m.AssetKey = hexEncode(ByteView(platform::sha256(asBytes(p.id)).data(), 32));
      m.AssetComponentCount = 1;
    }
    files.push_back(m);
  }

  StateCounter counter{statePath};
  const auto t0 = Clock::now();
  check(automatic ? handleManifest(ctx, transferID, files, std::string(kManifestAutomatic), kDevice,
                                   "Ana's iPhone", library)
                  : handleManifest(ctx, transferID, files, "", "", "", ""),
        "manifest");
  counter.look();
  for (const auto& p : photos) {
    check(beginFile(ctx, transferID, p.id, 0), "begin");
    check(handleChunk(ctx, p.chunk), "chunk");
    check(finishFile(ctx, transferID, p.id, p.sha256, static_cast<int64_t>(kFileSize)), "finish");
    counter.look();
  }
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.files = count;
  f.stateBytes = counter.bytes;
  f.saves = counter.saves;
  if (!automatic && ctx.transfer->Status != "completed") {
    std::fprintf(stderr, "transfer %s did not complete\n", transferID.c_str());
    std::exit(1);
  }
  return f;
}

Figures sendTransfer(Receiver& r, const std::string& transferID, int first, int count) {
  return sendOn(*r.ctx, r.box->transferStatePath(transferID), transferID, first, count);
}

// count photos split over streams automatic streams that send at the same time.
Figures sendAutomatic(int streams, int count) {
  AutoReceiver r;
  std::vector<cryptoState> crypto(static_cast<size_t>(streams));
  std::vector<std::unique_ptr<rxContext>> ctx;
  for (auto& c : crypto) ctx.push_back(r.stream(c));
  std::vector<Figures> each(static_cast<size_t>(streams));
  std::vector<std::thread> threads;
  const int per = count / streams;
  const auto t0 = Clock::now();
  for (int i = 0; i < streams; ++i) {
    threads.emplace_back([&, i] {
      const std::string id = "auto_transfer-" + std::to_string(i);
      each[static_cast<size_t>(i)] =
          sendOn(*ctx[static_cast<size_t>(i)], r.box->transferStatePath(id), id, 1 + i * per, per,
                 r.library);
    });
  }
  for (auto& t : threads) t.join();
  Figures all;
  all.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& f : each) {
    all.files += f.files;
    all.stateBytes += f.stateBytes;
    all.saves += f.saves;
  }
  ctx.clear();
  r.box->end();
  return all;
}

void print(const char* label, const Figures& f) {
  std::printf("  %-28s %7.0f files/s  %9.0f state bytes/file  (%lld saves, %.2f s)\n", label,
              static_cast<double>(f.files) / f.seconds,
              static_cast<double>(f.stateBytes) / static_cast<double>(f.files),
              static_cast<long long>(f.saves), f.seconds);
}

}  // namespace
}  // namespace pelicove

int main() {
  using namespace pelicove;
  std::printf("many small files of 64 KiB on one stream:\n");
  Figures f200;
  Figures f2000;
  {
    Receiver r;
    f200 = sendTransfer(r, "transfer-small-0200", 1, 200);
    print("manifest of 200", f200);
  }
  {
    Receiver r;
    f2000 = sendTransfer(r, "transfer-small-2000", 1, 2000);
    print("manifest of 2,000", f2000);
  }
  {
    Receiver r;
    Figures all;
    for (int i = 0; i < 5; ++i) {
      const auto f = sendTransfer(r, "transfer-row-000" + std::to_string(i), 1 + i * 2000, 2000);
      all.seconds += f.seconds;
      all.files += f.files;
      all.stateBytes += f.stateBytes;
      all.saves += f.saves;
    }
    print("10,000 as five transfers", all);
  }
  const double rate200 = static_cast<double>(f200.files) / f200.seconds;
  const double rate2000 = static_cast<double>(f2000.files) / f2000.seconds;
  std::printf("  files/s at 2,000 / at 200: %.2f (goal >= 0.75)\n", rate2000 / rate200);
  std::printf("  state bytes/file at 2,000 / at 200: %.2f (goal: about 1)\n",
              (static_cast<double>(f2000.stateBytes) / 2000.0) /
                  (static_cast<double>(f200.stateBytes) / 200.0));
  std::printf("many small files of 64 KiB of automatic transfers, each recorded in the ledger:\n");
  print("2,000 on one stream", sendAutomatic(1, 2000));
  print("2,000 on four streams", sendAutomatic(4, 2000));
  return 0;
}
