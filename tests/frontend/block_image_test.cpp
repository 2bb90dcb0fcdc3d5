// Finding the modules of a QR code image, so the window enlarges it by whole device pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/block_image.h"

namespace pelicove::ui {
namespace {

// rows of '#' (black) and '.' (white), each character a side × side block.
Bytes blocks(const std::vector<std::string>& rows, int side, uint8_t unused = 0) {
  const int width = static_cast<int>(rows[0].size()) * side;
  const int height = static_cast<int>(rows.size()) * side;
  Bytes out(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = rows[y / side][x / side] == '#' ? 0 : 255;
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = static_cast<uint8_t>(unused + x);  // never looked at
    }
  }
  return out;
}

TEST(BlockImage, FindsTheModuleSide) {
  const std::vector<std::string> code{"#.#..", "..##.", "#...#", ".#.#.", "##..#"};
  struct Case {
    const char* name;
    Bytes pixels;
    int width, height;
    int side;
  };
  Bytes smooth(8 * 8 * 4);
  for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = static_cast<uint8_t>(i);
  Bytes almost = blocks(code, 4);
  almost[(5 * 20 + 6) * 4] ^= 0xff;  // one pixel off inside a block
  const Case cases[] = {
      {"8 pixels per module", blocks(code, 8), 40, 40, 8},
      {"3 pixels per module", blocks(code, 3), 15, 15, 3},
      {"1 pixel per module", blocks(code, 1), 5, 5, 1},
      {"a photograph", smooth, 8, 8, 1},
      {"one pixel off", almost, 20, 20, 1},
      {"one colour", blocks({"##", "##"}, 6), 12, 12, 12},
      {"too few bytes", Bytes(10), 40, 40, 1},
      {"no size", Bytes(), 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blockSide(c.pixels, c.width, c.height), c.side);
  }
}

TEST(BlockImage, OnePixelPerModule) {
  const std::vector<std::string> code{"#.#", "..#"};
  const BlockImage reduced = onePixelPerBlock(blocks(code, 4, 7), 12, 8, 4);
  ASSERT_EQ(reduced.width, 3);
  ASSERT_EQ(reduced.height, 2);
  const Bytes want = blocks(code, 1);
  for (size_t i = 0; i < want.size(); ++i) {
    if (i % 4 != 3) {
      EXPECT_EQ(reduced.pixels[i], want[i]) << i;
    }
  }
  // A side that does not divide the image leaves it as it is.
  const Bytes odd = blocks(code, 4);
  const BlockImage same = onePixelPerBlock(odd, 12, 8, 5);
  EXPECT_EQ(same.width, 12);
  EXPECT_EQ(same.pixels, odd);
}

}  // namespace
}  // namespace pelicove::ui
