// PNG images for tests of image decoding: RGBA ones from the platform's encoder, and ones of the
// other colour types and bit depths that a server may send, put together here byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "platform/png.h"

namespace pelicove::testing {

inline std::string pngOf(int width, int height, const Bytes& rgba) {
  auto png = platform::encodePng(platform::RgbaPixels{width, height, rgba});
  EXPECT_TRUE(png.ok()) << png.error();
  if (!png) return {};
  return std::string(png->begin(), png->end());
}

enum PngColour : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

namespace png_detail {

inline uint32_t crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

inline void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  out += body;
  put32(out, crc32(body));
}

// A zlib stream of stored (uncompressed) blocks.
inline std::string zlibStored(std::string_view data) {
  std::string out = "\x78\x01";
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 65535);
    out += static_cast<char>(at + n == data.size() ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data.substr(at, n));
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

}  // namespace png_detail

// rows: each row packed as stored, without its filter byte; palette: PLTE, red, green and blue
// per entry; transparency: tRNS.
inline std::string rawPng(int width, int height, PngColour colour, uint8_t bitDepth,
                          const Bytes& rows, const Bytes& palette = {},
                          const Bytes& transparency = {}) {
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const size_t rowBytes =
      (static_cast<size_t>(width) * static_cast<size_t>(kChannels[colour]) * bitDepth + 7) / 8;
  EXPECT_EQ(rows.size(), rowBytes * static_cast<size_t>(height)) << "rows of the test image";
  std::string filtered;
  for (int y = 0; y < height; ++y) {
    filtered += '\0';
    const size_t from = std::min(rows.size(), static_cast<size_t>(y) * rowBytes);
    const size_t to = std::min(rows.size(), from + rowBytes);
    filtered.append(rows.begin() + static_cast<std::ptrdiff_t>(from),
                    rows.begin() + static_cast<std::ptrdiff_t>(to));
  }
  std::string header;
  png_detail::put32(header, static_cast<uint32_t>(width));
  png_detail::put32(header, static_cast<uint32_t>(height));
  header += static_cast<char>(bitDepth);
  header += static_cast<char>(colour);
  header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string out = "\x89PNG\r\n\x1a\n";
  png_detail::chunk(out, "IHDR", header);
  if (!palette.empty()) png_detail::chunk(out, "PLTE", std::string(palette.begin(), palette.end()));
  if (!transparency.empty())
    png_detail::chunk(out, "tRNS", std::string(transparency.begin(), transparency.end()));
  png_detail::chunk(out, "IDAT", png_detail::zlibStored(filtered));
  png_detail::chunk(out, "IEND", "");
  return out;
}

}  // namespace pelicove::testing
