// The window's drawing surface over a GDI device context (ui/canvas.h): the six fonts of the
// window at a DPI, plain text without "&" prefixes, solid fills, and QR images enlarged by whole
// device pixels per module. The layout's 96-DPI coordinates are scaled to the context's DPI.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "ui/canvas.h"

namespace pelicove::ui {

// "Segoe UI" when installed, else the installed sans-serif face nearest to it (Wine has none of
// that name).
const std::wstring& windowFontFace();

// The six fonts at one DPI, made on first use and kept for the life of the process. Window thread
// only.
class GdiFonts {
 public:
  static const GdiFonts& forDpi(int dpi);
  HFONT font(Font f) const;

 private:
  explicit GdiFonts(int dpi);
  std::array<HFONT, 6> fonts_{};
};

// DrawTextW's flags for each text layout, always with DT_NOPREFIX.
UINT gdiTextFlags(TextFlags flags);

class GdiCanvas final : public Canvas {
 public:
  // dc stays valid for the canvas' life; dpi is the DPI the drawing is meant for.
  GdiCanvas(HDC dc, int dpi);

  void fillRect(const Rect& rect, Color color) override;
  void drawText(std::string_view utf8, const Rect& rect, Font font, Color color,
                TextFlags flags) override;
  void drawImageBGRA(const Bytes& pixels, int width, int height, const Rect& target) override;

 private:
  RECT deviceRect(const Rect& r) const;

  HDC dc_;
  int dpi_;
  const GdiFonts& fonts_;
};

}  // namespace pelicove::ui
