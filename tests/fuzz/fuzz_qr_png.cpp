// Feeds arbitrary bytes to the QR image decoding of session creation and, whatever decodes, to
// the conversion for the window and the terminal drawing. A decoded image keeps the size limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sessions/qr_image.h"
#include "ui/headless/qr_terminal.h"

using namespace pelicove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = decodeQRPng(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!img) return 0;
  if (img->width <= 0 || img->height <= 0 || img->width > kQRMaxSide || img->height > kQRMaxSide ||
      img->pixels.size() != static_cast<size_t>(img->width) * static_cast<size_t>(img->height) * 4)
    std::abort();
  auto bgra = rgbaToBGRA(*img);
  if (bgra.pixels.size() != img->pixels.size()) std::abort();
  (void)qrTerminalText(bgra.pixels, bgra.width, bgra.height);
  return 0;
}
