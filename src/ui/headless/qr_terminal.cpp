/*
 * Recovers the module grid from a rendered QR picture and redraws it with half-block characters.
 * qrTerminalText() checks the buffer size, findGrid() measures the symbol and samples one pixel
 * per module, and each text line then shows two module rows. Measurements that fit no QR size give
 * an empty string.
 */
#include "ui/headless/qr_terminal.h"

#include <cmath>
#include <vector>

namespace pelicove {
namespace {

// Black on bright white, whatever the terminal's own colours are.
constexpr const char* kColours = "\x1b[30;107m";
constexpr const char* kReset = "\x1b[0m";

// Keeps a reference to the bytes, so they must outlive it. dark() checks no bounds; callers stay
// within width and height.
class Pixels {
 public:
  Pixels(const Bytes& bgra, int width, int height) : p_(bgra), w_(width), h_(height) {}
  bool dark(int x, int y) const {
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4;
    // Rec. 601 luma of blue, green, red.
    const int luma = (p_[i] * 29 + p_[i + 1] * 150 + p_[i + 2] * 77) >> 8;
    // The weights add up to 256, so the shift by 8 brings luma back to 0 to 255. Pure red gives 76
    // and counts as dark. Alpha is ignored.
    return luma < 128;
  }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  const Bytes& p_;
  int w_, h_;
};

struct Grid {
  int size = 0;
  std::vector<bool> dark;  // size * size, row by row
  bool at(int x, int y) const {
    // Everything outside the symbol is light, which is how qrTerminalText() gets its quiet zone.
    if (x < 0 || y < 0 || x >= size || y >= size) return false;
    return dark[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)];
  }
};

bool findGrid(const Pixels& px, Grid& grid) {
  int minX = px.width(), minY = px.height(), maxX = -1, maxY = -1;
  for (int y = 0; y < px.height(); ++y) {
    for (int x = 0; x < px.width(); ++x) {
      if (!px.dark(x, y)) continue;
      minX = std::min(minX, x);
      minY = std::min(minY, y);
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
    }
  }
  // maxX keeps its starting value of -1 only if no pixel was dark.
  if (maxX < 0) return false;
  // The top edge of the top-left finder pattern is a dark run seven modules long.
  int run = 0;
  while (minX + run <= maxX && px.dark(minX + run, minY)) ++run;
  const double module = run / 7.0;
  // Rejects modules under one pixel, and with them an empty run that would make the divisions
  // below fail.
  if (module < 1.0) return false;
  const int size = static_cast<int>(std::lround((maxX - minX + 1) / module));
  // QR sides run from 21 to 177 modules in steps of 4. A run of 42 pixels means 6 per module, so a
  // width of 174 gives 29, which passes; 30 would not.
  if (size < 21 || size > 177 || (size - 17) % 4 != 0) return false;
  if (std::lround((maxY - minY + 1) / module) != size) return false;
  // Taken from the full extent, so a rounding error in the short run does not add up across the
  // symbol.
  const double step = (maxX - minX + 1) / static_cast<double>(size);
  const double stepY = (maxY - minY + 1) / static_cast<double>(size);
  grid.size = size;
  grid.dark.assign(static_cast<size_t>(size) * static_cast<size_t>(size), false);
  for (int my = 0; my < size; ++my) {
    for (int mx = 0; mx < size; ++mx) {
      // The half aims at the module's centre: with a step of 6, module 0 is read 3 pixels in.
      const int x = minX + static_cast<int>((mx + 0.5) * step);
      const int y = minY + static_cast<int>((my + 0.5) * stepY);
      grid.dark[static_cast<size_t>(my) * static_cast<size_t>(size) + static_cast<size_t>(mx)] =
          px.dark(x, y);
    }
  }
  return true;
}

}  // namespace

std::string qrTerminalText(const Bytes& bgra, int width, int height) {
  if (width <= 0 || height <= 0 ||
      bgra.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
    return {};
  Grid grid;
  if (!findGrid(Pixels(bgra, width, height), grid)) return {};
  const int q = kTerminalQuietZone;
  const int side = grid.size + 2 * q;
  std::string out;
  // The side is odd, so the last line has a lower half outside the grid, which is light: 29
  // modules plus 8 make 37 rows and 19 lines.
  for (int row = 0; row < side; row += 2) {
    out += kColours;
    for (int col = 0; col < side; ++col) {
      const bool top = grid.at(col - q, row - q);
      const bool bottom = grid.at(col - q, row + 1 - q);
      out += top ? (bottom ? "█" : "▀") : (bottom ? "▄" : " ");
    }
    // Resetting before the line break keeps the background from spilling past the code.
    out += kReset;
    out += '\n';
  }
  return out;
}

}  // namespace pelicove
