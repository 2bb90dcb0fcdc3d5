// Dating a verified file before it is published: the time stampCaptureTime takes per file for
// each kind of file on disk (its read of the file's metadata and its setting of the file time),
// beside a plain stat of the same file. A QuickTime movie keeps its moov after 1 GiB of (sparse)
// media data, so the walk over its top-level boxes is measured where it is longest.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media_samples.h"
#include "receive/capture_time_stamp.h"
#include "sandbox.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using namespace testing::media_samples;
using Clock = std::chrono::steady_clock;

constexpr int64_t kTaken = 1'563'121'805;
constexpr int kRounds = 2'000;

void writeBytes(const fs::path& path, const Bytes& b, uint64_t at = 0) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) f.open(path, std::ios::binary | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ftyp, 1 GiB of mdat (a hole on disk), then moov.
void bigMovie(const fs::path& path) {
  const Bytes small = movie("isom", 0, since1904(kTaken));
  const Bytes ftyp(small.begin(), small.begin() + 20);
  const Bytes moov(small.begin() + 20,
                   small.begin() + 20 + (small[22] << 8 | small[23]));  // moov's size < 64 KiB
  constexpr uint64_t kMdat = uint64_t{1} << 30;
  Bytes head = ftyp;
  putBE(head, 1, 4), putText(head, "mdat"), putBE(head, kMdat, 8);
  writeBytes(path, head);
  writeBytes(path, moov, ftyp.size() + kMdat);
}

double microsPerFile(const std::string& path, bool stamp) {
  const auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (stamp) {
      stampCaptureTime(path, "transfer-bench", "file-bench");
    } else {
      struct stat st {};
      benchmark::DoNotOptimize(::stat(path.c_str(), &st));
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRounds;
}

const char* dated(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == kTaken ? "dated" : "not dated";
}

void run() {
  testing::TempDir dir;
  struct Kind {
    const char* name;
    Bytes bytes;
  };
  const Kind kinds[] = {
      {"jpeg", jpeg(exifTiff("2019:07:14 18:30:05", "+02:00"))},
      {"heic", heif(exifTiff("2019:07:14 18:30:05", "+02:00"))},
      {"mp4", movie("isom", 1, since1904(kTaken))},
      {"no date (64 KiB of pattern)", Bytes(65'536, 0x5A)},
  };
  std::printf("per file: stampCaptureTime, and a stat of the same file for scale\n");
  for (const auto& k : kinds) {
    const auto path = dir.path() / "file";
    fs::remove(path);
    writeBytes(path, k.bytes);
    const double stamp = microsPerFile(path, true);
    std::printf("  %-28s %7.2f us   (stat %5.2f us)  %s\n", k.name, stamp,
                microsPerFile(path, false), dated(path.string()));
  }
  const auto path = dir.path() / "big.mov";
  bigMovie(path);
  const double stamp = microsPerFile(path, true);
  std::printf("  %-28s %7.2f us   (stat %5.2f us)  %s\n", "mov, moov after 1 GiB mdat", stamp,
              microsPerFile(path, false), dated(path.string()));
}

}  // namespace
}  // namespace pelicove

int main() {
  pelicove::run();
  return 0;
}
