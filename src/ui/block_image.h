// Images made of square blocks of one colour, as a QR code is drawn with whole pixels per module:
// found and reduced to one pixel per block, so they can be enlarged by whole device pixels.
#pragma once

#include "base/bytes.h"

namespace pelicove::ui {

// The side of the largest square blocks, aligned to the image's top-left corner, of which the
// image is made (every run of equal pixels in every row and column a multiple of it); 1 for any
// image that is not blocky. pixels holds 4 bytes per pixel; the fourth byte is ignored.
int blockSide(const Bytes& pixels, int width, int height);

struct BlockImage {
  Bytes pixels;  // 4 bytes per pixel, as the source
  int width = 0;
  int height = 0;
};
// One pixel per block of the given side; the image unchanged when side is 1 or does not divide
// both dimensions.
BlockImage onePixelPerBlock(const Bytes& pixels, int width, int height, int side);

}  // namespace pelicove::ui
