/*
 * Draws a text as a QR symbol into an 8-bit grey pixel buffer and encodes that buffer as a PNG in
 * memory.
 */
#include "devservice/qr_png.h"

#include <png.h>
#include <qrencode.h>

#include <cstring>
#include <memory>

namespace pelicove::devservice {

Result<Bytes> qrPng(const std::string& text, int scale) {
  if (scale < 1 || scale > 64) return fail("qr: bad scale");
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), QRcode_free);
  if (!code) return fail("qr: text does not fit a QR code");
  constexpr int kQuiet = 4;
  const int modules = code->width;
  // A symbol of 21 modules at scale 8 gives (21 + 8) * 8 = 232 pixels a side.
  const int side = (modules + 2 * kQuiet) * scale;
  // Starting all white leaves the quiet zone finished; only dark modules are drawn.
  Bytes pixels(static_cast<size_t>(side) * static_cast<size_t>(side), 0xFF);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // libqrencode keeps the colour in the lowest bit; the others hold flags.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        auto row = static_cast<size_t>((y + kQuiet) * scale + dy) * static_cast<size_t>(side);
        std::memset(&pixels[row + static_cast<size_t>((x + kQuiet) * scale)], 0,
                    static_cast<size_t>(scale));
      }
    }
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0)
    return fail(std::string("qr: png: ") + image.message);
  Bytes out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0)
    return fail(std::string("qr: png: ") + image.message);
  // The second call sets size to the bytes really written.
  out.resize(size);
  return out;
}

}  // namespace pelicove::devservice
