#include "transfer/low_impact_sha256.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "base/codec.h"
#include "platform/crypto.h"
#include "platform/partial_file.h"

namespace pelicove {

namespace {

// Hashes up to limit bytes (all of the file when limit is negative); returns how many it read.
Result<int64_t> hashGently(const std::string& path, int64_t limit, platform::Sha256& h,
                           std::chrono::microseconds pause) {
  auto in = platform::openFileReader(path);
  if (!in) return in.takeError();
  auto block = std::make_unique_for_overwrite<uint8_t[]>(kLowImpactBlock);
  int64_t total = 0;
  for (;;) {
    size_t want = kLowImpactBlock;
    if (limit >= 0) want = static_cast<size_t>(std::min<int64_t>(limit - total, kLowImpactBlock));
    if (want == 0) break;
    // A block is filled completely unless the file ends, so every pause follows 1 MiB.
    size_t got = 0;
    while (got < want) {
      auto n = (*in)->read(std::span<uint8_t>(block.get() + got, want - got));
      if (!n) return n.takeError();
      if (*n == 0) break;
      got += *n;
    }
    if (got == 0) break;
    h.update(ByteView(block.get(), got));
    total += static_cast<int64_t>(got);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (got < want) break;
  }
  return total;
}

}  // namespace

Result<std::string> lowImpactSHA256(const std::string& path, std::chrono::microseconds pause) {
  platform::Sha256 h;
  if (auto n = hashGently(path, -1, h, pause); !n) return n.takeError();
  return hexEncode(h.finish());
}

Status hashFilePrefix(const std::string& path, int64_t length, platform::Sha256& h,
                      std::chrono::microseconds pause) {
  auto n = hashGently(path, length, h, pause);
  if (!n) return n.takeError();
  if (*n != length) return fail("read " + path + ": shorter than its recorded length");
  return {};
}

}  // namespace pelicove
