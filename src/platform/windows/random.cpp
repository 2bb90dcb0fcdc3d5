// The system's preferred random generator through BCrypt.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "platform/random.h"

namespace pelicove::platform {

Status randomFill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a ULONG count, so a longer span is filled in pieces: 5000000000 bytes
    // go as 4294967295 and then 705032705.
    const size_t chunk = std::min<size_t>(out.size() - done, ULONG_MAX);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(chunk),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return fail("random source failed");
    done += chunk;
  }
  return {};
}

Result<Bytes> randomBytes(size_t n) {
  Bytes out(n);
  // On failure the partly filled buffer is dropped and only the error is returned.
  if (auto st = randomFill(out); !st) return st.takeError();
  return out;
}

}  // namespace pelicove::platform
