// A QR-like image for the window's tests and benchmarks: a checker of modules × modules squares,
// each px pixels, black where row + column is even; BGRA with the unused byte 0, as the receiver
// keeps its code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace pelicove::testing {

inline Bytes qrChecker(int modules, int px) {
  const int side = modules * px;
  Bytes out(static_cast<size_t>(side) * static_cast<size_t>(side) * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const uint8_t v = ((x / px + y / px) % 2 == 0) ? 0 : 255;
      uint8_t* p = &out[(static_cast<size_t>(y) * static_cast<size_t>(side) + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 0;
    }
  }
  return out;
}

}  // namespace pelicove::testing
