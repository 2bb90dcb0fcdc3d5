// The platform's PNG encoder: what it writes reads back as the same pixels, alpha untouched, and
// images whose pixels do not match their size are refused.
#include <gtest/gtest.h>

#include "platform/png.h"

namespace pelicove {
namespace {

TEST(EncodePng, ReadsBackTheSamePixels) {
  // Colour under zero alpha too: an encoder that premultiplies would lose it.
  platform::RgbaPixels image{3, 2, {}};
  for (int i = 0; i < 3 * 2 * 4; ++i) image.pixels.push_back(static_cast<uint8_t>(i * 37 + 5));
  image.pixels[3] = 0;
  image.pixels[7] = 255;
  auto png = platform::encodePng(image);
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = platform::decodePng(
      std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), 3);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->pixels, image.pixels);

  auto small = platform::decodePng(
      std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), 2);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "png: image too large");
}

TEST(EncodePng, RefusesPixelsThatDoNotMatchTheSize) {
  const platform::RgbaPixels cases[] = {
      {0, 0, {}}, {0, 1, {}}, {2, 1, Bytes(7)}, {2, 1, Bytes(9)}, {-1, -1, Bytes(4)},
  };
  for (const auto& image : cases) {
    auto png = platform::encodePng(image);
    ASSERT_FALSE(png.ok()) << image.width << "x" << image.height;
    EXPECT_EQ(png.error(), "png: bad image size");
  }
}

}  // namespace
}  // namespace pelicove
