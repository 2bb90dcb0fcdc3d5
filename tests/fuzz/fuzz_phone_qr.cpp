// Any image given to "pair" is read as a QR code or refused: arbitrary PNG bytes, and arbitrary
// module grids for the symbol decoder behind the sampler.
#include <cstddef>
#include <cstdint>

#include "phone/qr_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  (void)phone::decodeQRPng({data, size});
  if (size < 1) return 0;
  phone::QRModules m;
  m.width = 21 + 4 * (data[0] % 10);
  size_t cells = static_cast<size_t>(m.width) * static_cast<size_t>(m.width);
  for (size_t i = 0; i < cells; ++i) {
    size_t byte = 1 + i / 8;
    m.dark.push_back(byte < size && ((data[byte] >> (i % 8)) & 1) != 0);
  }
  (void)phone::decodeQRModules(m);
  return 0;
}
