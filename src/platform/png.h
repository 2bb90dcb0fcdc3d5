// PNG decoding and encoding (libpng on Linux, the Windows Imaging Component on Windows).
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

struct RgbaPixels {
  int width = 0;
  int height = 0;
  Bytes pixels;  // red, green, blue, alpha per pixel, rows top to bottom
};

// Any bytes are safe. An image wider or taller than maxSide fails with "png: image too large",
// told from the header before any pixel memory is taken; other failures are "png: " and the
// decoder's message.
Result<RgbaPixels> decodePng(std::string_view png, int maxSide);
// 8-bit RGBA PNG bytes of image. An image without pixels or with fewer or more bytes than its
// size needs fails with "png: bad image size"; other failures are "png: " and the encoder's
// message.
Result<Bytes> encodePng(const RgbaPixels& image);

}  // namespace pelicove::platform
