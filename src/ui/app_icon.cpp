#include "ui/app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace pelicove::ui {
namespace {

// The mark is laid out on a 16 × 16 grid, so that at 16 px and its multiples the straight edges
// fall on pixel edges and stay sharp.
constexpr double kGrid = 16.0;
// A pixel's coverage is the share of its 4 × 4 samples that fall inside a shape.
constexpr int kSamplesPerSide = 4;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBlue{70, 130, 180};
constexpr Rgb kWhite{255, 255, 255};

struct Point {
  double x, y;
};

// Grid units to pixels. At small sizes that are no multiple of 16 the shapes' corners move to the
// nearest pixel corner, which keeps them nearly as sharp as at 16 px. Halves are rounded away
// from the middle, so the mark stays symmetric.
class Grid {
 public:
  explicit Grid(int size)
      : scale_(size / kGrid), middle_(size / 2.0), snap_(size < 64 && size % 16 != 0) {}
  double operator()(double units) const {
    const double pixels = units * scale_;
    return snap_ ? middle_ + std::round(pixels - middle_) : pixels;
  }
  Point operator()(double x, double y) const { return {(*this)(x), (*this)(y)}; }
  double length(double units) const { return units * scale_; }

 private:
  double scale_;
  double middle_;
  bool snap_;
};

bool inRect(Point p, Point topLeft, Point bottomRight) {
  return p.x >= topLeft.x && p.x <= bottomRight.x && p.y >= topLeft.y && p.y <= bottomRight.y;
}

bool inCircle(Point p, Point centre, double radius) {
  return (p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y) <=
         radius * radius;
}

bool inRoundedRect(Point p, Point topLeft, Point bottomRight, double radius) {
  if (!inRect(p, topLeft, bottomRight)) return false;
  const Point nearest{std::clamp(p.x, topLeft.x + radius, bottomRight.x - radius),
                      std::clamp(p.y, topLeft.y + radius, bottomRight.y - radius)};
  return inCircle(p, nearest, radius);
}

// Either winding.
bool inTriangle(Point p, Point a, Point b, Point c) {
  auto side = [&p](Point from, Point to) {
    return (p.x - to.x) * (from.y - to.y) - (from.x - to.x) * (p.y - to.y);
  };
  const double d1 = side(a, b);
  const double d2 = side(b, c);
  const double d3 = side(c, a);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// A down arrow over a photo (two hills and the sun) on a blue rounded square: a picture arriving.
// Nothing where p (in pixels) lies outside the square.
const Rgb* markColourAt(Point p, const Grid& g) {
  if (!inRoundedRect(p, g(0, 0), g(16, 16), g.length(3.5))) return nullptr;
  // The arrow's tip stops a grid unit above the photo.
  if (inRect(p, g(7, 1), g(9, 4)) || inTriangle(p, g(5, 4), g(11, 4), g(8, 7))) return &kWhite;
  // The picture is cut out of the white card in the background blue.
  if (inRoundedRect(p, g(2, 8), g(14, 14), g.length(1))) {
    const bool hill = inTriangle(p, g(3, 13), g(6.5, 9.5), g(10, 13)) ||
                      inTriangle(p, g(8, 13), g(10, 11), g(12, 13));
    if (hill || inCircle(p, g(12, 10), g.length(1))) return &kBlue;
    return &kWhite;
  }
  return &kBlue;
}

void putLittleEndian(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

platform::RgbaPixels drawAppIcon(int size) {
  platform::RgbaPixels image;
  if (size < 1 || size > 256) return image;
  image.width = size;
  image.height = size;
  image.pixels.resize(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
  const Grid grid(size);
  constexpr double kStep = 1.0 / kSamplesPerSide;
  constexpr int kSamples = kSamplesPerSide * kSamplesPerSide;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int covered = 0;
      int r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamplesPerSide; ++sy) {
        for (int sx = 0; sx < kSamplesPerSide; ++sx) {
          const Rgb* c = markColourAt({px + (sx + 0.5) * kStep, py + (sy + 0.5) * kStep}, grid);
          if (c == nullptr) continue;
          ++covered;
          r += c->r;
          g += c->g;
          b += c->b;
        }
      }
      if (covered == 0) continue;
      // Straight alpha: the colour is the mean of the covered samples alone.
      uint8_t* out = &image.pixels[static_cast<size_t>(py * size + px) * 4];
      out[0] = static_cast<uint8_t>((r + covered / 2) / covered);
      out[1] = static_cast<uint8_t>((g + covered / 2) / covered);
      out[2] = static_cast<uint8_t>((b + covered / 2) / covered);
      out[3] = static_cast<uint8_t>((covered * 255 + kSamples / 2) / kSamples);
    }
  }
  return image;
}

Bytes appIconFileOf(std::span<const int> sizes) {
  constexpr size_t kHeaderSize = 6;
  constexpr size_t kEntrySize = 16;
  std::vector<Bytes> pngs;
  for (int size : sizes) {
    auto png = platform::encodePng(drawAppIcon(size));
    if (!png) return {};
    pngs.push_back(std::move(*png));
  }
  Bytes out;
  putLittleEndian(out, 0, 2);  // reserved
  putLittleEndian(out, 1, 2);  // an icon, not a cursor
  putLittleEndian(out, static_cast<uint32_t>(pngs.size()), 2);
  size_t offset = kHeaderSize + kEntrySize * pngs.size();
  for (size_t i = 0; i < pngs.size(); ++i) {
    const int size = sizes[i];
    const auto side = static_cast<uint32_t>(size == 256 ? 0 : size);  // a 0 byte means 256
    putLittleEndian(out, side, 1);
    putLittleEndian(out, side, 1);
    putLittleEndian(out, 0, 1);   // colour count: no palette
    putLittleEndian(out, 0, 1);   // reserved
    putLittleEndian(out, 1, 2);   // planes
    putLittleEndian(out, 32, 2);  // bits per pixel
    putLittleEndian(out, static_cast<uint32_t>(pngs[i].size()), 4);
    putLittleEndian(out, static_cast<uint32_t>(offset), 4);
    offset += pngs[i].size();
  }
  for (const Bytes& png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

Bytes appIconFile() {
  return appIconFileOf(kIconFileSizes);
}

Result<std::filesystem::path> writeAppIconFile(const std::filesystem::path& dataDir) {
  const Bytes icon = appIconFile();
  if (icon.empty()) return fail("icon: the images could not be encoded");
  const std::filesystem::path path = dataDir / kIconFileName;
  if (Status st = platform::atomicWriteFile(path, icon, 0600); !st) return st.takeError();
  return path;
}

}  // namespace pelicove::ui
