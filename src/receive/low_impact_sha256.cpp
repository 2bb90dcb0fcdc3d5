/*
 * Computes a file's SHA-256 through one reused buffer, so memory stays at one block whatever the
 * file size.
 */
#include "receive/low_impact_sha256.h"

#include <memory>
#include <thread>

#include "base/codec.h"
#include "platform/crypto.h"
#include "platform/partial_file.h"

namespace pelicove {

Result<std::string> lowImpactSHA256(const std::string& path, std::chrono::microseconds pause) {
  auto in = platform::openFileReader(path);
  if (!in) return in.takeError();
  auto block = std::make_unique_for_overwrite<uint8_t[]>(kLowImpactBlock);
  platform::Sha256 h;
  for (;;) {
    // A block is filled completely unless the file ends, so every pause follows 1 MiB.
    size_t got = 0;
    while (got < kLowImpactBlock) {
      auto n = (*in)->read(std::span<uint8_t>(block.get() + got, kLowImpactBlock - got));
      if (!n) return n.takeError();
      if (*n == 0) break;
      got += *n;
    }
    if (got == 0) break;
    h.update(ByteView(block.get(), got));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    // A short block means the file has ended, which saves a further read. A file of exactly 1 MiB
    // goes round once more and leaves through got == 0.
    if (got < kLowImpactBlock) break;
  }
  return hexEncode(h.finish());
}

}  // namespace pelicove
