// The disk's own figures that the end-to-end receive benchmark compares against, measured with
// the same calls the receiver makes:
//   publish DIR N SIZE   N files of SIZE bytes each written, flushed and published under a new
//                        name with the folder flushed (as a received file is); prints files/s
//   write FILE MIB       one file of MIB MiB written once and flushed; prints the CPU and wall
//                        seconds it took
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "platform/files.h"
#include "platform/partial_file.h"

namespace {

using namespace pelicove;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "publish_reference_bench: %s\n", what.c_str());
  std::exit(1);
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

void writeOnce(const std::string& path, const Bytes& block, size_t blocks) {
  auto f = platform::createNewFile(path);
  if (!f) die(f.error());
  for (size_t i = 0; i < blocks; ++i) {
    size_t written = 0;
    if (auto st = (*f)->append(block, written); !st) die(st.error());
  }
  if (auto st = (*f)->sync(); !st) die(st.error());
  if (auto st = (*f)->close(); !st) die(st.error());
}

int publish(const std::filesystem::path& dir, long n, size_t size) {
  std::filesystem::create_directories(dir);
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    const auto part = dir / ("file-" + std::to_string(i) + ".part");
    writeOnce(part.string(), data, 1);
    if (auto st = platform::renameNoReplace(part, dir / ("file-" + std::to_string(i) + ".jpg"));
        !st)
      die(st.error());
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("safe publication: %ld files of %zu bytes in %.2f s: %.0f files/s\n", n, size, secs,
              static_cast<double>(n) / secs);
  return 0;
}

int write(const std::string& path, size_t mib) {
  Bytes block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
  const double cpu0 = cpuSeconds();
  const auto start = Clock::now();
  writeOnce(path, block, mib);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("write once: %zu MiB in %.2f s wall, %.3f CPU-s\n", mib, secs, cpuSeconds() - cpu0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "publish" && argc == 5)
    return publish(argv[2], std::atol(argv[3]), static_cast<size_t>(std::atol(argv[4])));
  if (cmd == "write" && argc == 4) return write(argv[2], static_cast<size_t>(std::atol(argv[3])));
  std::fprintf(stderr, "usage: publish_reference_bench publish DIR N SIZE | write FILE MIB\n");
  return 2;
}
