#include "ui/qt/qt_canvas.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPaintDevice>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ui/block_image.h"

namespace pelicove::ui {
namespace {

constexpr std::array<Font, 6> kFonts{Font::Title, Font::Body,           Font::Bold,
                                     Font::Small, Font::SmallUnderline, Font::Tagline};

// kFontFace, else the installed sans-serif face closest to its widths (the layout's rectangles are
// measured for it: DejaVu Sans, a wide face, wraps some headings), else whatever the font
// configuration gives for a sans-serif hint.
QString chooseFamily() {
  const QStringList families = QFontDatabase::families();
  const QString preferred = QString::fromUtf8(kFontFace);
  if (families.contains(preferred, Qt::CaseInsensitive)) return preferred;
  for (const char* name :
       {"Selawik", "Liberation Sans", "Arimo", "Arial", "Noto Sans", "DejaVu Sans"}) {
    const QString family = QString::fromUtf8(name);
    if (families.contains(family, Qt::CaseInsensitive)) return family;
  }
  QFont probe;
  probe.setStyleHint(QFont::SansSerif);
  return QFontInfo(probe).family();
}

QColor qtColor(Color c) {
  return QColor(c.red, c.green, c.blue);
}

QRect qtRect(const Rect& r) {
  return QRect(r.left, r.top, r.width(), r.height());
}

// The image at k times its size, each pixel a k × k block, opaque (the fourth byte of the
// source is unused and may be anything).
QImage replicated(const Bytes& pixels, int width, int height, int k) {
  QImage out(width * k, height * k, QImage::Format_RGB32);
  if (out.isNull()) return out;
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int y = 0; y < out.height(); ++y) {
    const uint8_t* row = pixels.data() + static_cast<size_t>(y / k) * stride;
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const uint8_t* p = row + static_cast<size_t>(x / k) * 4;
      line[x] = qRgb(p[2], p[1], p[0]);
    }
  }
  return out;
}

}  // namespace

int qtTextFlags(TextFlags flags) {
  switch (flags) {
    case TextFlags::Wrap:
      return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    case TextFlags::RightLine:
      return Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine;
    case TextFlags::CentreLine:
      return Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine;
    case TextFlags::CentreWrap:
      return Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
  }
  return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

const QtFonts& QtFonts::instance() {
  // Never destroyed: fonts must not outlive the application object in a static destructor.
  static const QtFonts* fonts = new QtFonts();
  return *fonts;
}

QtFonts::QtFonts() : family_(chooseFamily()) {
  for (size_t i = 0; i < kFonts.size(); ++i) {
    const FontStyle style = fontStyle(kFonts[i]);
    QFont f(family_);
    f.setStyleHint(QFont::SansSerif);
    // Qt's pixel size is the em height, as the negative height of a Windows font is.
    f.setPixelSize(std::max(1, style.pixelHeight));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 100, 900)));
    f.setUnderline(style.underline);
    fonts_[i] = f;
  }
}

const QFont& QtFonts::font(Font f) const {
  for (size_t i = 0; i < kFonts.size(); ++i) {
    if (kFonts[i] == f) return fonts_[i];
  }
  return fonts_[1];
}

QtCanvas::QtCanvas(QPainter& painter, const QtFonts& fonts) : painter_(painter), fonts_(fonts) {
  painter_.setBackgroundMode(Qt::TransparentMode);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void QtCanvas::fillRect(const Rect& rect, Color color) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter_.fillRect(qtRect(rect), qtColor(color));
}

void QtCanvas::drawText(std::string_view utf8, const Rect& rect, Font font, Color color,
                        TextFlags flags) {
  if (utf8.empty() || rect.width() <= 0 || rect.height() <= 0) return;
  painter_.setFont(fonts_.font(font));
  painter_.setPen(qtColor(color));
  // Without Qt::TextShowMnemonic an ampersand is an ampersand; text beyond the rectangle is
  // clipped (no Qt::TextDontClip).
  painter_.drawText(qtRect(rect), qtTextFlags(flags),
                    QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void QtCanvas::drawImageBGRA(const Bytes& pixels, int width, int height, const Rect& target) {
  if (width < 1 || height < 1 || target.width() < 1 || target.height() < 1) return;
  if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return;

  const QRectF logical(target.left, target.top, target.width(), target.height());
  const QTransform toDevice = painter_.deviceTransform();
  const QRectF device = toDevice.mapRect(logical);
  // A QR code arrives with several pixels per module: enlarged or shrunk per module, every
  // module stays whole device pixels.
  const BlockImage cells =
      onePixelPerBlock(pixels, width, height, blockSide(pixels, width, height));
  const int k = static_cast<int>(
      std::floor(std::min(device.width() / cells.width, device.height() / cells.height) + 1e-6));

  painter_.save();
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (k >= 1 && toDevice.type() <= QTransform::TxScale) {
    // Whole device pixels per image pixel, centred on whole device pixels.
    const QImage image = replicated(cells.pixels, cells.width, cells.height, k);
    const int dx =
        static_cast<int>(std::lround(device.left() + (device.width() - image.width()) / 2));
    const int dy =
        static_cast<int>(std::lround(device.top() + (device.height() - image.height()) / 2));
    if (toDevice.type() <= QTransform::TxTranslate) {
      painter_.drawImage(QPointF(dx - toDevice.dx(), dy - toDevice.dy()), image);
    } else {
      const QTransform toLogical = toDevice.inverted();
      painter_.drawImage(toLogical.mapRect(QRectF(dx, dy, image.width(), image.height())), image);
    }
  } else {
    // Smaller than the image: plain nearest-neighbour scaling into the target.
    const QImage image = replicated(pixels, width, height, 1);
    painter_.drawImage(logical, image);
  }
  painter_.restore();
}

}  // namespace pelicove::ui
