#include <chrono>

#include "base/codec.h"
#include "platform/random.h"

namespace pelicove::platform {

std::string randomHexID(size_t n) {
  if (n < 8) n = 8;
  Bytes buf(n);
  if (randomFill(buf)) return hexEncode(buf);
  // A unique-enough fallback keeps callers going when the random source is unavailable.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  static constexpr char kDigits[] = "0123456789abcdef";
  auto u = static_cast<uint64_t>(ns);
  std::string out;
  do {
    out.insert(out.begin(), kDigits[u & 0xf]);
    u >>= 4;
  } while (u != 0);
  return out;
}

}  // namespace pelicove::platform
