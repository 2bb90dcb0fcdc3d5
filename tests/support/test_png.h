// PNG images made with libpng for tests of image decoding.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>

#include "base/bytes.h"

namespace pelicove::testing {

inline std::string pngOf(int width, int height, uint32_t format, const Bytes& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::string out(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  out.resize(size);
  return out;
}

}  // namespace pelicove::testing
