#include "sessions/qr_image.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "sessions/service_client.h"

namespace pelicove {

Result<RgbaImage> decodeQRPng(std::string_view png) {
  png = png.substr(0, std::min(png.size(), kQRImageLimit));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return fail(std::string("png: ") + image.message);
  }
  if (image.width > static_cast<png_uint_32>(kQRMaxSide) ||
      image.height > static_cast<png_uint_32>(kQRMaxSide)) {
    png_image_free(&image);
    return fail("png: image too large");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("png: " + message);
  }
  return out;
}

Result<RgbaImage> fetchQR(const std::string& url, const std::string& caFile) {
  const platform::HttpsClient client(kQRTimeout, caFile);
  auto body = fetchQRImage(client, url);
  if (!body) return body.takeError();
  return decodeQRPng(*body);
}

BgraPixels rgbaToBGRA(const RgbaImage& image) {
  BgraPixels out;
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() <
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return out;
  out.width = image.width;
  out.height = image.height;
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  out.pixels.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    out.pixels[i * 4] = image.pixels[i * 4 + 2];
    out.pixels[i * 4 + 1] = image.pixels[i * 4 + 1];
    out.pixels[i * 4 + 2] = image.pixels[i * 4];
    out.pixels[i * 4 + 3] = 0;
  }
  return out;
}

}  // namespace pelicove
