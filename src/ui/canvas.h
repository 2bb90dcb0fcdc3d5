// The drawing surface the window is painted on: filled rectangles, text in a rectangle, scaled
// images. The painting logic is written once against it; each toolkit supplies one, and tests
// record the calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace pelicove::ui {

// Client pixels: left and top inside, right and bottom outside.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Color&) const = default;
};
constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
  return {red, green, blue};
}

enum class Font { Title, Body, Bold, Small, SmallUnderline, Tagline };

struct FontStyle {
  int pixelHeight = 0;  // character height, not cell height
  int weight = 400;     // 100 … 900, 400 regular, 700 bold
  bool underline = false;
};
// The six fonts of the window, all of the face kFontFace (or the nearest sans-serif).
FontStyle fontStyle(Font font);
inline constexpr char kFontFace[] = "Segoe UI";

enum class TextFlags {
  Wrap,        // left-aligned, broken at words
  RightLine,   // one line, right-aligned
  CentreLine,  // one line, centred
  CentreWrap,  // centred, broken at words
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void fillRect(const Rect& rect, Color color) = 0;
  // Transparent background; no character is taken as a mnemonic prefix. utf8 holds no NUL.
  virtual void drawText(std::string_view utf8, const Rect& rect, Font font, Color color,
                        TextFlags flags) = 0;
  // pixels: blue, green, red, unused per pixel, rows top to bottom, at least width × height × 4
  // bytes; stretched onto target.
  virtual void drawImageBGRA(const Bytes& pixels, int width, int height, const Rect& target) = 0;
};

}  // namespace pelicove::ui
