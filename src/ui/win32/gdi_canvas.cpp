/*
 * Draws the window's fills, texts and QR images through GDI, turning layout coordinates into
 * device pixels on the way. A GdiCanvas wraps a device context for one DPI and borrows its fonts
 * from GdiFonts, which keeps one set per DPI for the whole process. The face behind those sets is
 * chosen once, from what is installed, and shared by them all. Images are first reduced to one
 * pixel per module and then enlarged by a whole factor, so modules stay equally large.
 */
#include "ui/win32/gdi_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>

#include "base/mutex.h"
#include "platform/windows/wide.h"
#include "ui/block_image.h"
#include "ui/win32/dpi_scale.h"

namespace pelicove::ui {
namespace {

// The position in this list is the font's slot in fonts_: the constructor fills the slots in this
// order and font() looks them up by it. The fallback in font() counts on Body being second.
constexpr std::array<Font, 6> kFonts{Font::Title, Font::Body,           Font::Bold,
                                     Font::Small, Font::SmallUnderline, Font::Tagline};

// Called by EnumFontFamiliesExW for a match, so being called at all means the face exists. found
// carries the address of the caller's bool, and returning 0 ends the enumeration.
int CALLBACK noteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

bool faceInstalled(HDC dc, const wchar_t* face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // At most LF_FACESIZE - 1 characters are copied, so the last element of the zeroed structure
  // remains as the terminator.
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(dc, &lf, noteFace, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

std::wstring chooseFace() {
  HDC screen = GetDC(nullptr);
  // The faces closest to Segoe UI's widths first (the layout's rectangles are measured for it),
  // as the Linux window chooses; Tahoma comes with every Wine.
  std::wstring chosen = L"Tahoma";
  for (const wchar_t* face : {L"Segoe UI", L"Selawik", L"Liberation Sans", L"Arimo", L"Arial",
                              L"Noto Sans", L"DejaVu Sans", L"Tahoma"}) {
    if (screen != nullptr && faceInstalled(screen, face)) {
      chosen = face;
      break;
    }
  }
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return chosen;
}

COLORREF colorRef(Color c) {
  return RGB(c.red, c.green, c.blue);
}

// Describes 32-bit pixels without padding: rows in a DIB must fill a multiple of 4 bytes, which
// 4-byte pixels do at any width (3 pixels make 12 bytes).
BITMAPINFO topDownBGRA(int width, int height, size_t bytes) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
  return info;
}

void stretch(HDC dc, const Bytes& pixels, int width, int height, int left, int top, int drawnWidth,
             int drawnHeight) {
  const BITMAPINFO info = topDownBGRA(width, height, pixels.size());
  // Nearest pixel, never blended: a module's edge stays sharp.
  const int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, left, top, drawnWidth, drawnHeight, 0, 0, width, height, pixels.data(), &info,
                DIB_RGB_COLORS, SRCCOPY);
  // A 0 from SetStretchBltMode means that the call failed, so there is no earlier mode to put
  // back.
  if (oldMode != 0) SetStretchBltMode(dc, oldMode);
}

}  // namespace

// The choice is made on the first call and then kept, so a font installed later counts only after
// a restart.
const std::wstring& windowFontFace() {
  static const std::wstring face = chooseFace();
  return face;
}

// The lock covers both the lookup and the making of a set, so a DPI gets one set only. The
// reference handed out stays good because sets are neither replaced nor removed.
const GdiFonts& GdiFonts::forDpi(int dpi) {
  static Mutex mu;
  static auto* byDpi = new std::map<int, std::unique_ptr<GdiFonts>>();  // never destroyed
  MutexLock lock(mu);
  auto& fonts = (*byDpi)[dpi];
  // The constructor is private, which std::make_unique could not reach.
  if (!fonts) fonts.reset(new GdiFonts(dpi));
  return *fonts;
}

// Heights are scaled to the DPI: a 16-pixel font at 144 DPI is asked for as -24. The minimum of 1
// matters because CreateFontW takes a height of 0 as a request for its default size.
GdiFonts::GdiFonts(int dpi) {
  const std::wstring& face = windowFontFace();
  for (size_t i = 0; i < kFonts.size(); ++i) {
    const FontStyle style = fontStyle(kFonts[i]);
    // A negative height asks for the character height, not the cell height.
    fonts_[i] = CreateFontW(
        -std::max(1, toDevice(style.pixelHeight, dpi)), 0, 0, 0, std::clamp(style.weight, 100, 900),
        FALSE, style.underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
  }
}

HFONT GdiFonts::font(Font f) const {
  for (size_t i = 0; i < kFonts.size(); ++i) {
    if (kFonts[i] == f) return fonts_[i];
  }
  return fonts_[1];
}

UINT gdiTextFlags(TextFlags flags) {
  switch (flags) {
    case TextFlags::Wrap:
      return DT_WORDBREAK | DT_NOPREFIX;
    case TextFlags::RightLine:
      return DT_SINGLELINE | DT_RIGHT | DT_NOPREFIX;
    case TextFlags::CentreLine:
      return DT_SINGLELINE | DT_CENTER | DT_NOPREFIX;
    case TextFlags::CentreWrap:
      return DT_WORDBREAK | DT_CENTER | DT_NOPREFIX;
  }
  return DT_WORDBREAK | DT_NOPREFIX;
}

// dpi_ has to be initialised before fonts_, which is looked up with it; the class declares them in
// that order. A DPI of 0 or less becomes 96.
GdiCanvas::GdiCanvas(HDC dc, int dpi)
    : dc_(dc), dpi_(dpi > 0 ? dpi : kLayoutDpi), fonts_(GdiFonts::forDpi(dpi_)) {
  // Text is drawn without a background box, so the fill beneath it stays visible between the
  // letters.
  SetBkMode(dc_, TRANSPARENT);
}

// At 120 DPI the edges 10, 15 and 20 become 13, 19 and 25, so two touching 5-pixel rectangles
// become 6 pixels wide each and share the edge at 19.
RECT GdiCanvas::deviceRect(const Rect& r) const {
  return RECT{toDevice(r.left, dpi_), toDevice(r.top, dpi_), toDevice(r.right, dpi_),
              toDevice(r.bottom, dpi_)};
}

void GdiCanvas::fillRect(const Rect& rect, Color color) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const RECT r = deviceRect(rect);
  HBRUSH brush = CreateSolidBrush(colorRef(color));
  if (brush == nullptr) return;
  FillRect(dc_, &r, brush);
  DeleteObject(brush);
}

void GdiCanvas::drawText(std::string_view utf8, const Rect& rect, Font font, Color color,
                         TextFlags flags) {
  // A text with a NUL in it cannot be handed over whole: it is not drawn.
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos) return;
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const std::wstring text = platform::win::wideOf(utf8);
  if (text.empty()) return;
  RECT r = deviceRect(rect);
  HGDIOBJ previous = SelectObject(dc_, fonts_.font(font));
  SetTextColor(dc_, colorRef(color));
  DrawTextW(dc_, text.data(), static_cast<int>(text.size()), &r, gdiTextFlags(flags));
  // The font belongs to the shared GdiFonts set, so it is only taken out of the context here and
  // not deleted.
  if (previous != nullptr) SelectObject(dc_, previous);
}

void GdiCanvas::drawImageBGRA(const Bytes& pixels, int width, int height, const Rect& target) {
  if (width < 1 || height < 1 || target.width() < 1 || target.height() < 1) return;
  // Four bytes per pixel are needed; a shorter buffer would have GDI read past its end.
  if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return;
  const RECT device = deviceRect(target);
  const int deviceWidth = device.right - device.left;
  const int deviceHeight = device.bottom - device.top;
  // A QR code arrives with several pixels per module: enlarged or shrunk per module, every
  // module stays whole device pixels, centred in the target.
  const BlockImage cells =
      onePixelPerBlock(pixels, width, height, blockSide(pixels, width, height));
  // The largest whole factor that fits both ways. With 29 × 29 cells and a 300 × 300 target, k is
  // 10, the image is drawn 290 pixels wide and the margin is (300 - 290) / 2 = 5. A target with
  // fewer pixels than cells gives 0.
  const int k = std::min(deviceWidth / cells.width, deviceHeight / cells.height);
  if (k >= 1) {
    const int drawnWidth = cells.width * k;
    const int drawnHeight = cells.height * k;
    stretch(dc_, cells.pixels, cells.width, cells.height,
            device.left + (deviceWidth - drawnWidth) / 2,
            device.top + (deviceHeight - drawnHeight) / 2, drawnWidth, drawnHeight);
  } else {
    // Smaller than one pixel per module: the whole image into the target.
    stretch(dc_, pixels, width, height, device.left, device.top, deviceWidth, deviceHeight);
  }
}

}  // namespace pelicove::ui
