// The window's drawing surface over a QPainter (ui/canvas.h): the six fonts of the window, made
// once per process, plain text without mnemonics, and images scaled without smoothing so a QR
// code's modules stay whole device pixels at any device pixel ratio.
#pragma once

#include <QFont>
#include <QPainter>
#include <array>

#include "ui/canvas.h"

namespace pelicove::ui {

// The window's fonts: kFontFace when the font database has it, else the nearest sans-serif.
// Needs a QGuiApplication; made on first use and kept for the life of the process.
class QtFonts {
 public:
  static const QtFonts& instance();
  const QFont& font(Font f) const;
  // The family chosen for every font.
  const QString& family() const { return family_; }

 private:
  QtFonts();
  QString family_;
  std::array<QFont, 6> fonts_;
};

class QtCanvas final : public Canvas {
 public:
  // painter must be active on its device for the canvas' life.
  explicit QtCanvas(QPainter& painter, const QtFonts& fonts = QtFonts::instance());

  void fillRect(const Rect& rect, Color color) override;
  void drawText(std::string_view utf8, const Rect& rect, Font font, Color color,
                TextFlags flags) override;
  void drawImageBGRA(const Bytes& pixels, int width, int height, const Rect& target) override;

 private:
  QPainter& painter_;
  const QtFonts& fonts_;
};

// The alignment and wrapping flags of each text layout.
int qtTextFlags(TextFlags flags);

}  // namespace pelicove::ui
