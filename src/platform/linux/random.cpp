/*
 * Fills buffers from OpenSSL's random generator and passes on its failure, so a caller never takes
 * an unfilled buffer for random data.
 */
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/random.h"

namespace pelicove::platform {

Status randomFill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes its length as an int, so longer buffers are filled in several calls.
    size_t chunk = std::min<size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
      return fail("random source failed");
    done += chunk;
  }
  return {};
}

Result<Bytes> randomBytes(size_t n) {
  Bytes out(n);
  if (auto st = randomFill(out); !st) return st.takeError();
  return out;
}

}  // namespace pelicove::platform
