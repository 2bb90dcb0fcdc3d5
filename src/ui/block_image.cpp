/*
 * Finds the block size of an image and shrinks it to one pixel per block. The size is the greatest
 * common divisor of both dimensions and the lengths of the equal-colour runs in rows and columns.
 * The reduction then samples one pixel per block, so it keeps the whole picture only for a side
 * that blockSide found.
 */
#include "ui/block_image.h"

#include <cstring>
#include <numeric>

namespace pelicove::ui {
namespace {

bool samePixel(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

int blockSide(const Bytes& pixels, int width, int height) {
  if (width < 1 || height < 1 ||
      pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return 1;
  }
  const auto at = [&](int x, int y) {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
  };
  // A 12 × 12 image starts at 12; a row with runs of 6, 3 and 3 lowers that to 6, then 3. At 1 the
  // scans stop, as it can fall no further.
  int side = std::gcd(width, height);
  // Every run ends at a block edge: side divides each run's length.
  for (int y = 0; y < height && side > 1; ++y) {
    int run = 1;
    for (int x = 1; x < width; ++x) {
      if (samePixel(at(x, y), at(x - 1, y))) {
        ++run;
      } else {
        side = std::gcd(side, run);
        run = 1;
      }
    }
    // The last run ends at the image's edge, with no colour change to count it.
    side = std::gcd(side, run);
  }
  for (int x = 0; x < width && side > 1; ++x) {
    int run = 1;
    for (int y = 1; y < height; ++y) {
      if (samePixel(at(x, y), at(x, y - 1))) {
        ++run;
      } else {
        side = std::gcd(side, run);
        run = 1;
      }
    }
    side = std::gcd(side, run);
  }
  return side < 1 ? 1 : side;
}

BlockImage onePixelPerBlock(const Bytes& pixels, int width, int height, int side) {
  // Testing side <= 1 first also keeps a zero side out of the remainders.
  if (side <= 1 || width % side != 0 || height % side != 0) return {pixels, width, height};
  BlockImage out;
  out.width = width / side;
  out.height = height / side;
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const size_t from =
          (static_cast<size_t>(y) * side * width + static_cast<size_t>(x) * side) * 4;
      std::memcpy(&out.pixels[(static_cast<size_t>(y) * out.width + x) * 4], &pixels[from], 4);
    }
  }
  return out;
}

}  // namespace pelicove::ui
