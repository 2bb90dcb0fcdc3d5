/*
 * Downloads the pairing QR code, decodes it within fixed size limits and reorders its pixels for
 * the window.
 */
#include "sessions/qr_image.h"

#include <algorithm>

#include "platform/png.h"
#include "service/service_client.h"

namespace pelicove {

Result<RgbaImage> decodeQRPng(std::string_view png) {
  // Input beyond the limit is cut off, and the decoder judges what is left.
  auto decoded =
      platform::decodePng(png.substr(0, std::min(png.size(), kQRImageLimit)), kQRMaxSide);
  if (!decoded) return decoded.takeError();
  return RgbaImage{decoded->width, decoded->height, std::move(decoded->pixels)};
}

Result<RgbaImage> fetchQR(const std::string& url, const std::string& caFile) {
  const platform::HttpsClient client(kQRTimeout, caFile);
  auto body = fetchQRImage(client, url);
  if (!body) return body.takeError();
  return decodeQRPng(*body);
}

BgraPixels rgbaToBGRA(const RgbaImage& image) {
  BgraPixels out;
  // Returns an empty 0 by 0 image when a side is not positive or the buffer is short: 2 by 2
  // pixels need 16 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() <
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return out;
  out.width = image.width;
  out.height = image.height;
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  out.pixels.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    // Red and blue swap places: 10, 20, 30, 255 becomes 30, 20, 10, 0.
    out.pixels[i * 4] = image.pixels[i * 4 + 2];
    out.pixels[i * 4 + 1] = image.pixels[i * 4 + 1];
    out.pixels[i * 4 + 2] = image.pixels[i * 4];
    out.pixels[i * 4 + 3] = 0;
  }
  return out;
}

}  // namespace pelicove
