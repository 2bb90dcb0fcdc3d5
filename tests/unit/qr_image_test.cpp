// The QR image as the receiver reads it: the platform's decoding into RGBA from whatever colour
// type a server sends, the size limits that keep a small body from claiming a huge image, and the
// conversion into the window's pixel order.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"
#include "service/service_client.h"
#include "sessions/qr_image.h"
#include "test_png.h"

namespace pelicove {
namespace {

using testing::kGrey;
using testing::kGreyAlpha;
using testing::kPalette;
using testing::kRgb;
using testing::kRgba;
using testing::pngOf;
using testing::rawPng;

// Every case holds two pixels, so each expects 8 bytes of RGBA. A single bit spreads to the full
// range: 0b10000000 gives white (255), then black (0). Grey 10 with alpha 20 becomes 10, 10, 10,
// 20. In the palette case only entry 0 has an alpha value (128); entry 1 has none and is opaque.
TEST(QRImage, DecodesEveryColourTypeToEightBitRGBA) {
  struct Case {
    const char* what;
    std::string png;
    Bytes rgba;
  };
  const Case cases[] = {
      {"grey", rawPng(2, 1, kGrey, 8, {0x00, 0xFF}), {0, 0, 0, 255, 255, 255, 255, 255}},
      {"one bit per pixel",
       rawPng(2, 1, kGrey, 1, {0b10000000}),
       {255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey and alpha",
       rawPng(2, 1, kGreyAlpha, 8, {10, 20, 30, 40}),
       {10, 10, 10, 20, 30, 30, 30, 40}},
      {"rgb", rawPng(2, 1, kRgb, 8, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba", rawPng(2, 1, kRgba, 8, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"palette with a translucent entry",
       rawPng(2, 1, kPalette, 8, {0, 1}, {255, 0, 0, 0, 0, 255}, {128}),
       {255, 0, 0, 128, 0, 0, 255, 255}},
      {"two rows of the platform's encoder",
       pngOf(1, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    auto img = decodeQRPng(c.png);
    ASSERT_TRUE(img.ok()) << c.what << ": " << img.error();
    EXPECT_EQ(img->width * img->height * 4, static_cast<int>(c.rgba.size())) << c.what;
    EXPECT_EQ(img->pixels, c.rgba) << c.what;
  }
}

// A header that claims a huge image over a few bytes of data.
std::string claimingSize(uint32_t width, uint32_t height) {
  std::string png = rawPng(1, 1, kGrey, 8, {0});
  // A PNG starts with an 8-byte signature and the 4-byte length of its first chunk, so offset 12
  // is the chunk's type: 4 bytes, then 13 of header data.
  std::string ihdr = png.substr(12, 17);
  for (int i = 0; i < 4; ++i) {
    // Big-endian, after the 4 type bytes: width at 4 to 7, height at 8 to 11. 60000 is 0xEA60 and
    // is written as 00 00 EA 60.
    ihdr[static_cast<size_t>(4 + i)] = static_cast<char>(width >> (24 - 8 * i));
    ihdr[static_cast<size_t>(8 + i)] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The checksum covers type and data, so it must be made anew, or the body could be refused as
  // damaged before its size counts.
  const uint32_t crc = testing::png_detail::crc32(ihdr);
  for (int i = 0; i < 4; ++i) ihdr += static_cast<char>(crc >> (24 - 8 * i));
  // The old checksum ends at 12 + 17 + 4 = 33; everything after it is kept as it was.
  return png.substr(0, 12) + ihdr + png.substr(33);
}

TEST(QRImage, RefusesOversizeDamagedAndForeignBodies) {
  // Random bytes hardly compress: 2,560,000 of them stay above 2 MiB (2,097,152) as a PNG, while a
  // plain colour would shrink far below it. The ASSERT_GT below confirms it.
  Bytes noise(800 * 800 * 4);
  ASSERT_TRUE(platform::randomFill(noise).ok());
  const std::string overTwoMiB = pngOf(800, 800, noise);
  ASSERT_GT(overTwoMiB.size(), kQRImageLimit);
  // The "cut short" case takes 20 bytes off the end: the 12-byte closing chunk and 8 bytes of the
  // chunk before it.
  const std::string valid = rawPng(21, 21, kGrey, 8, Bytes(21 * 21, 0));
  const auto grey = [](int width, int height) {
    return rawPng(width, height, kGrey, 8,
                  Bytes(static_cast<size_t>(width) * static_cast<size_t>(height), 0));
  };

  struct Case {
    const char* what;
    std::string body;
    const char* error;  // nullptr: decodes; "png: " alone: any decoder message
  };
  const Case cases[] = {
      {"widest accepted", grey(kQRMaxSide, 1), nullptr},
      {"tallest accepted", grey(1, kQRMaxSide), nullptr},
      {"one column too wide", grey(kQRMaxSide + 1, 1), "png: image too large"},
      {"one row too tall", grey(1, kQRMaxSide + 1), "png: image too large"},
      {"claims a huge image", claimingSize(60000, 60000), "png: image too large"},
      {"larger than 2 MiB", overTwoMiB, "png: "},
      {"cut short", valid.substr(0, valid.size() - 20), "png: "},
      {"a bit depth no PNG has", rawPng(2, 1, kGrey, 3, {0}), "png: "},
      {"not a PNG", "GIF89a", "png: "},
      {"empty", "", "png: "},
  };
  for (const auto& c : cases) {
    auto img = decodeQRPng(c.body);
    ASSERT_EQ(img.ok(), c.error == nullptr) << c.what;
    if (!c.error) continue;
    // Size refusals must match word for word. The huge claim has too little data as well, so a
    // bare "png: " would not show that its size was the reason.
    if (std::string(c.error) == "png: ")
      EXPECT_TRUE(img.error().starts_with("png: ")) << c.what << ": " << img.error();
    else
      EXPECT_EQ(img.error(), c.error) << c.what;
  }
}

TEST(QRImage, ConvertsToBlueGreenRedWithAZeroFourthByte) {
  // Alpha is dropped, not blended in: 1, 2, 3 under alpha 200 becomes 3, 2, 1, 0 with the colours
  // unscaled.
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
