/*
 * Turns a PNG picture of an upright QR symbol into its text. Pixels are thresholded and sampled
 * into a grid of modules; the grid is then read in the symbol's zigzag order, unmasked, split back
 * into blocks and checked before its segments are parsed. The mask is found by trial: the
 * Reed-Solomon check decides which of the eight patterns fits, so the format bits are not
 * consulted. The sampling and decoding stages can be called separately, so the second validates
 * its grid again.
 */
#include "phone/qr_decode.h"

#include <png.h>
#include <qrencode.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace pelicove::phone {
namespace {

constexpr size_t kMaxPngBytes = 2u << 20;
constexpr uint32_t kMaxSide = 4096;
// Bounds both the accepted width, 17 + 4 * 10 = 57 modules, and the table below, which is indexed
// by version. Raising it needs new rows there.
constexpr int kMaxVersion = 10;

// A symbol holds blocks1 blocks of data1 data codewords, then blocks2 blocks of data2, with
// ecPerBlock check codewords per block. Version 10 comes to 2 * 68 + 2 * 69 + 4 * 18 = 346
// codewords.
struct BlockSpec {
  int blocks1 = 0;
  int data1 = 0;
  int blocks2 = 0;
  int data2 = 0;
  int ecPerBlock = 0;
};

// Error correction level L, versions 1 to 10.
constexpr std::array<BlockSpec, kMaxVersion + 1> kLevelL = {{
    {},
    {1, 19, 0, 0, 7},
    {1, 34, 0, 0, 10},
    {1, 55, 0, 0, 15},
    {1, 80, 0, 0, 20},
    {1, 108, 0, 0, 26},
    {2, 68, 0, 0, 18},
    {2, 78, 0, 0, 20},
    {2, 97, 0, 0, 24},
    {2, 116, 0, 0, 30},
    {2, 68, 2, 69, 18},
}};

// GF(256) with the QR polynomial, for the syndrome check.
class Field {
 public:
  // Tabulates the powers of 2 and their logarithms. Doubling 128 gives 256, which the polynomial
  // reduces to 29, so exp_[8] is 29.
  Field() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp_[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
      log_[static_cast<size_t>(x)] = static_cast<uint8_t>(i);
      x <<= 1;
      if ((x & 0x100) != 0) x ^= 0x11D;
    }
    // Two logarithms add up to at most 508, so repeating the cycle of 255 lets mul index their sum
    // without a modulo.
    for (size_t i = 255; i < exp_.size(); ++i) exp_[i] = exp_[i - 255];
  }
  uint8_t mul(uint8_t a, uint8_t b) const {
    // Zero has no logarithm. Its log_ entry is merely the initial 0, which would make it behave
    // like 1.
    if (a == 0 || b == 0) return 0;
    return exp_[size_t{log_[a]} + log_[b]];
  }
  uint8_t power(int i) const { return exp_[static_cast<size_t>(i)]; }

 private:
  std::array<uint8_t, 512> exp_{};
  std::array<uint8_t, 256> log_{};
};

// A valid block is divisible by the generator, whose roots are alpha^0 .. alpha^(ec-1).
bool blockIntact(const std::vector<uint8_t>& block, int ec) {
  static const Field field;
  for (int j = 0; j < ec; ++j) {
    uint8_t a = field.power(j);
    uint8_t s = 0;
    // Horner's rule with the first codeword as the highest coefficient, so a block must hold its
    // data first and its check codewords after.
    for (uint8_t c : block) s = static_cast<uint8_t>(field.mul(s, a) ^ c);
    if (s != 0) return false;
  }
  return true;
}

// True where the mask flips a data module. Flipping twice restores the module, so the same test
// serves to unmask.
bool maskBit(int mask, int row, int col) {
  switch (mask) {
    case 0:
      return (row + col) % 2 == 0;
    case 1:
      return row % 2 == 0;
    case 2:
      return col % 3 == 0;
    case 3:
      return (row + col) % 3 == 0;
    case 4:
      return (row / 2 + col / 3) % 2 == 0;
    case 5:
      return (row * col) % 2 + (row * col) % 3 == 0;
    case 6:
      return ((row * col) % 2 + (row * col) % 3) % 2 == 0;
    default:
      return ((row + col) % 2 + (row * col) % 3) % 2 == 0;
  }
}

class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& data) : data_(data) {}
  size_t left() const { return data_.size() * 8 - pos_; }
  // Reads the highest bit first. When fewer than n bits remain it returns false and leaves the
  // position and out unchanged.
  bool read(int n, uint32_t& out) {
    if (static_cast<size_t>(n) > left()) return false;
    out = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      out = (out << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1U);
    }
    return true;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

Result<std::string> parseSegments(const std::vector<uint8_t>& data, int version) {
  static constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  BitReader in(data);
  std::string out;
  // The count field widens at version 10: from 8 to 16 bits for bytes, 9 to 11 for alphanumeric
  // text and 10 to 12 for digits.
  const bool small = version <= 9;
  // A completely filled symbol may have no room for the terminator (mode 0), so running out of
  // bits also ends the text normally.
  while (in.left() >= 4) {
    uint32_t mode = 0;
    uint32_t count = 0;
    in.read(4, mode);
    if (mode == 0) break;
    if (mode == 4) {
      if (!in.read(small ? 8 : 16, count)) return fail("truncated QR data");
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t b = 0;
        if (!in.read(8, b)) return fail("truncated QR data");
        out += static_cast<char>(b);
      }
    } else if (mode == 2) {
      if (!in.read(small ? 9 : 11, count)) return fail("truncated QR data");
      for (uint32_t i = 0; i < count; i += 2) {
        uint32_t v = 0;
        bool pair = i + 1 < count;
        // A pair is stored as first * 45 + second: 462 is 10 * 45 + 12, or "AC". Eleven bits reach
        // 2047, so values from 2025 up must be refused before they index past kAlnum.
        if (!in.read(pair ? 11 : 6, v) || v >= (pair ? 45U * 45U : 45U)) return fail("bad QR data");
        if (pair) out += kAlnum[v / 45];
        out += kAlnum[v % 45];
      }
    } else if (mode == 1) {
      if (!in.read(small ? 10 : 12, count)) return fail("truncated QR data");
      for (uint32_t i = 0; i < count; i += 3) {
        // Digits come in groups of three, with a shorter last group: a count of 8 is read as 10,
        // 10 and 7 bits.
        uint32_t digits = std::min<uint32_t>(3, count - i);
        uint32_t v = 0;
        int bits = digits == 3 ? 10 : digits == 2 ? 7 : 4;
        if (!in.read(bits, v) || v >= (digits == 3 ? 1000U : digits == 2 ? 100U : 10U))
          return fail("bad QR data");
        std::string part = std::to_string(v);
        // to_string drops leading zeros, so 7 in a group of three is padded to "007". The range
        // check above keeps the subtraction from going below zero.
        out += std::string(digits - part.size(), '0') + part;
      }
    } else {
      return fail("unsupported QR data mode");
    }
  }
  return out;
}

// Checks for a dark ring, a light ring inside it and a dark 3 by 3 core. The caller must keep the
// 7 by 7 square within the grid.
bool finderAt(const QRModules& m, int top, int left) {
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      bool ring = r == 0 || r == 6 || c == 0 || c == 6;
      bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      bool want = ring || core;
      if (m.dark[static_cast<size_t>((top + r) * m.width + left + c)] != want) return false;
    }
  }
  return true;
}

}  // namespace

Result<QRModules> sampleQRModules(ByteView png) {
  if (png.size() > kMaxPngBytes) return fail("QR image larger than 2 MiB");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
    return fail(std::string("QR image: ") + image.message);
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    // The header was read but png_image_finish_read, which would release libpng's state, is not
    // reached on this path.
    png_image_free(&image);
    return fail("QR image has unusable dimensions");
  }
  image.format = PNG_FORMAT_GRAY;
  Bytes px(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, px.data(), 0, nullptr) == 0)
    return fail(std::string("QR image: ") + image.message);
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  auto dark = [&](int x, int y) {
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] < 128;
  };

  // The top row of the symbol starts with the top-left finder (7 dark modules) and ends with
  // the top-right one.
  int top = -1;
  int left = -1;
  int right = -1;
  // The outer loop stops after the first row with a dark pixel, while the inner one finishes that
  // row, so left and right are its outermost dark pixels.
  for (int y = 0; y < h && top < 0; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!dark(x, y)) continue;
      if (left < 0) left = x;
      right = x;
      top = y;
    }
  }
  if (top < 0) return fail("no QR code found");
  int run = 0;
  while (left + run < w && dark(left + run, top)) ++run;
  // At 4 pixels per module the finder's run is 28, so module is 4; a side of 84 pixels then gives
  // n = 21, which is version 1.
  const double module = run / 7.0;
  const int side = right - left + 1;
  const int n = module > 0 ? static_cast<int>(std::lround(side / module)) : 0;
  if (n < 21 || n > 17 + 4 * kMaxVersion || (n - 17) % 4 != 0 || top + side > h)
    return fail("no QR code found");
  // The full side is a longer baseline than the 7-module run, so the sampling pitch is derived
  // again from it. Adding 0.5 below aims at module centres, away from blurred edges.
  const double step = static_cast<double>(side) / n;
  QRModules out;
  out.width = n;
  out.dark.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      int x = left + static_cast<int>((c + 0.5) * step);
      int y = top + static_cast<int>((r + 0.5) * step);
      out.dark[static_cast<size_t>(r * n + c)] = dark(std::min(x, w - 1), std::min(y, h - 1));
    }
  }
  if (!finderAt(out, 0, 0) || !finderAt(out, 0, n - 7) || !finderAt(out, n - 7, 0))
    return fail("no QR code found");
  return out;
}

Result<std::string> decodeQRModules(const QRModules& m) {
  const int n = m.width;
  if (n < 21 || (n - 17) % 4 != 0 ||
      m.dark.size() != static_cast<size_t>(n) * static_cast<size_t>(n))
    return fail("no QR code found");
  const int version = (n - 17) / 4;
  if (version > kMaxVersion) return fail("QR code too large");
  // libqrencode knows which modules of this version carry no data (finders, timing, alignment,
  // format and version areas); any symbol of the same version shows the same layout.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> layout(
      QRcode_encodeString8bit("0", version, QR_ECLEVEL_L), QRcode_free);
  // The symbol is encoded solely for its layout. Bit 0x80 of a layout byte marks a module that
  // carries no data.
  if (!layout || layout->width != n) return fail("QR layout unavailable");
  const BlockSpec& blockLayout = kLevelL[static_cast<size_t>(version)];
  const int blocks = blockLayout.blocks1 + blockLayout.blocks2;
  const size_t total = static_cast<size_t>(blockLayout.blocks1 * blockLayout.data1 +
                                           blockLayout.blocks2 * blockLayout.data2 +
                                           blocks * blockLayout.ecPerBlock);

  // A wrong mask scrambles the codewords and is expected to fail the block check, so the next one
  // is tried.
  for (int mask = 0; mask < 8; ++mask) {
    std::vector<uint8_t> codewords(total, 0);
    size_t bit = 0;
    bool up = true;
    for (int right = n - 1; right >= 1; right -= 2) {
      // For n = 21 the pairs start at columns 20, 18, ..., 8, then 5, 3 and 1. Without this shift
      // the later pairs would be misaligned and column 0 would be missed.
      if (right == 6) right = 5;  // the vertical timing pattern is skipped
      for (int v = 0; v < n; ++v) {
        int row = up ? n - 1 - v : v;
        for (int k = 0; k < 2; ++k) {
          int col = right - k;
          auto i = static_cast<size_t>(row * n + col);
          if ((layout->data[i] & 0x80) != 0) continue;
          // Modules beyond the last codeword are counted but not stored: version 2 has 359 data
          // modules for 44 codewords, leaving 7 spare.
          if (bit < total * 8 && (m.dark[i] != maskBit(mask, row, col)))
            codewords[bit / 8] = static_cast<uint8_t>(codewords[bit / 8] | (0x80 >> (bit % 8)));
          ++bit;
        }
      }
      up = !up;
    }
    if (bit < total * 8) return fail("QR layout unavailable");

    std::vector<std::vector<uint8_t>> parts(static_cast<size_t>(blocks));
    size_t next = 0;
    const int maxData = std::max(blockLayout.data1, blockLayout.data2);
    // Codewords are interleaved one per block in turn. In version 10 the first 68 rounds visit
    // four blocks, and the last round just the two longer ones.
    for (int i = 0; i < maxData; ++i) {
      for (int b = 0; b < blocks; ++b) {
        int len = b < blockLayout.blocks1 ? blockLayout.data1 : blockLayout.data2;
        if (i < len) parts[static_cast<size_t>(b)].push_back(codewords[next++]);
      }
    }
    std::vector<uint8_t> data;
    // The data must be joined before the check codewords are appended to the parts, or those would
    // end up in the parsed text.
    for (const auto& p : parts) data.insert(data.end(), p.begin(), p.end());
    for (int i = 0; i < blockLayout.ecPerBlock; ++i) {
      for (int b = 0; b < blocks; ++b) parts[static_cast<size_t>(b)].push_back(codewords[next++]);
    }
    bool intact = true;
    for (const auto& p : parts) intact = intact && blockIntact(p, blockLayout.ecPerBlock);
    if (intact) return parseSegments(data, version);
  }
  return fail("unreadable QR code");
}

Result<std::string> decodeQRPng(ByteView png) {
  auto modules = sampleQRModules(png);
  if (!modules) return modules.takeError();
  return decodeQRModules(*modules);
}

}  // namespace pelicove::phone
