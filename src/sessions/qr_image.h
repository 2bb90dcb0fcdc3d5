// The pairing QR code: the PNG the service draws, decoded into RGBA pixels, and those pixels in
// the order the window draws them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove {

struct RgbaImage {
  int width = 0;
  int height = 0;
  Bytes pixels;  // RGBA, row by row
};

// A PNG may declare any size in a few bytes; a QR code never needs more than this per side.
inline constexpr int kQRMaxSide = 4096;

// Reads at most the first 2 MiB of png. Any bytes are safe; libpng's error text is returned.
Result<RgbaImage> decodeQRPng(std::string_view png);

// GETs url with a client of its own (15 s), then decodes. Errors: "QR HTTP %d", the transport's
// or the decoder's.
Result<RgbaImage> fetchQR(const std::string& url, const std::string& caFile);

struct BgraPixels {
  Bytes pixels;  // blue, green, red, 0 per pixel, rows top to bottom
  int width = 0;
  int height = 0;
};
BgraPixels rgbaToBGRA(const RgbaImage& image);

}  // namespace pelicove
