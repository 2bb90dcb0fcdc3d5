/*
 * Converts between PNG data in memory and RGBA pixels through libpng's simplified API. Both
 * directions use four bytes per pixel and rows without padding, so decoded pixels can be encoded
 * again as they are. Failures come back as a result carrying libpng's message or a reason given
 * here.
 */
#include "platform/png.h"

#include <png.h>

#include <cstring>
#include <string>

namespace pelicove::platform {

Result<RgbaPixels> decodePng(std::string_view png, int maxSide) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return fail(std::string("png: ") + image.message);
  }
  // Checked on the header alone, before memory for the pixels is allocated. A negative maxSide is
  // refused first, since the cast would turn it into a huge limit.
  if (maxSide < 0 || image.width > static_cast<png_uint_32>(maxSide) ||
      image.height > static_cast<png_uint_32>(maxSide)) {
    png_image_free(&image);
    return fail("png: image too large");
  }
  // Must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it.
  image.format = PNG_FORMAT_RGBA;
  RgbaPixels out;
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

Result<Bytes> encodePng(const RgbaPixels& image) {
  // The pixel count must match exactly, as libpng gets only a pointer: a 2 by 3 image needs 24
  // bytes.
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
    return fail("png: bad image size");
  }
  // The simplified API keeps libpng's longjmp inside libpng, as decoding does.
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // The bound always suffices, so one pass compresses the image.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  Bytes out(size);
  if (png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    return fail(std::string("png: ") + png.message);
  }
  // The write has replaced the capacity in size with the bytes really used.
  out.resize(size);
  return out;
}

}  // namespace pelicove::platform
