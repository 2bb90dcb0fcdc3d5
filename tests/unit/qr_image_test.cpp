// The QR image as the receiver reads it: libpng's decoding into RGBA, the size limits that keep
// a small body from claiming a huge image, and the conversion into the window's pixel order.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "platform/crypto.h"
#include "service/service_client.h"
#include "sessions/qr_image.h"
#include "test_png.h"

namespace pelicove {
namespace {

using testing::pngOf;

TEST(QRImage, DecodesEveryPixelFormatToEightBitRGBA) {
  struct Case {
    const char* what;
    uint32_t format;
    Bytes in;
    Bytes rgba;
  };
  const Case cases[] = {
      {"grey", PNG_FORMAT_GRAY, {0x00, 0xFF}, {0, 0, 0, 255, 255, 255, 255, 255}},
      {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba", PNG_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"bgr", PNG_FORMAT_BGR, {3, 2, 1, 6, 5, 4}, {1, 2, 3, 255, 4, 5, 6, 255}},
  };
  for (const auto& c : cases) {
    auto img = decodeQRPng(pngOf(2, 1, c.format, c.in));
    ASSERT_TRUE(img.ok()) << c.what << ": " << img.error();
    EXPECT_EQ(img->width, 2) << c.what;
    EXPECT_EQ(img->height, 1) << c.what;
    EXPECT_EQ(img->pixels, c.rgba) << c.what;
  }
}

TEST(QRImage, RefusesOversizeDamagedAndForeignBodies) {
  Bytes noise(800 * 800 * 4);
  ASSERT_TRUE(platform::randomFill(noise).ok());
  const std::string overTwoMiB = pngOf(800, 800, PNG_FORMAT_RGBA, noise);
  ASSERT_GT(overTwoMiB.size(), kQRImageLimit);
  const std::string valid = pngOf(21, 21, PNG_FORMAT_GRAY, Bytes(21 * 21, 0));

  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"widest accepted", pngOf(kQRMaxSide, 1, PNG_FORMAT_GRAY, Bytes(kQRMaxSide, 0)), true},
      {"tallest accepted", pngOf(1, kQRMaxSide, PNG_FORMAT_GRAY, Bytes(kQRMaxSide, 0)), true},
      {"one column too wide", pngOf(kQRMaxSide + 1, 1, PNG_FORMAT_GRAY, Bytes(kQRMaxSide + 1, 0)),
       false},
      {"one row too tall", pngOf(1, kQRMaxSide + 1, PNG_FORMAT_GRAY, Bytes(kQRMaxSide + 1, 0)),
       false},
      {"larger than 2 MiB", overTwoMiB, false},
      {"cut short", valid.substr(0, valid.size() - 20), false},
      {"not a PNG", "GIF89a", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto img = decodeQRPng(c.body);
    EXPECT_EQ(img.ok(), c.ok) << c.what;
  }
}

TEST(QRImage, ConvertsToBlueGreenRedWithAZeroFourthByte) {
  RgbaImage img{2, 1, {1, 2, 3, 200, 4, 5, 6, 255}};
  auto out = rgbaToBGRA(img);
  EXPECT_EQ(out.width, 2);
  EXPECT_EQ(out.height, 1);
  EXPECT_EQ(out.pixels, (Bytes{3, 2, 1, 0, 6, 5, 4, 0}));

  auto none = rgbaToBGRA(RgbaImage{});
  EXPECT_TRUE(none.pixels.empty());
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
}

}  // namespace
}  // namespace pelicove
