// The GDI drawing surface on its own, into a bitmap at several DPIs: QR modules stay whole device
// pixels, and the fonts are made of a face that is installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ui/canvas.h"
#include "ui/win32/dpi_scale.h"
#include "ui/win32/gdi_canvas.h"
#include "window_states.h"

namespace pelicove::testing {
namespace {

// A top-down 32-bit bitmap selected into a memory context, white to start with.
class Bitmap {
 public:
  Bitmap(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Bitmap() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  HDC dc() const { return dc_; }
  // 0x00RRGGBB
  uint32_t at(int x, int y) const {
    GdiFlush();
    return static_cast<const uint32_t*>(bits_)[static_cast<size_t>(y) * width_ + x] & 0xffffff;
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
};

// At any DPI, whatever the image's pixels per module, each module is a uniform block of whole
// device pixels, as large as the 285-pixel box allows, centred, never blended.
TEST(Win32Canvas, QRModulesStayWholeDevicePixelsAtEachDpi) {
  struct Case {
    int px;
    int dpi;
  };
  for (const Case c : {Case{8, 96}, Case{8, 144}, Case{4, 120}, Case{4, 168}, Case{4, 192},
                       Case{12, 96}, Case{12, 144}, Case{1, 120}}) {
    SCOPED_TRACE("module " + std::to_string(c.px) + " px at " + std::to_string(c.dpi) + " dpi");
    Bitmap bitmap(ui::toDevice(400, c.dpi), ui::toDevice(450, c.dpi));
    ui::GdiCanvas canvas(bitmap.dc(), c.dpi);
    const int side = 29 * c.px;
    canvas.drawImageBGRA(qrChecker(29, c.px), side, side, ui::Rect{30, 112, 315, 397});
    // The box's edges scaled one by one: its sides may differ by a pixel.
    const int boxLeft = ui::toDevice(30, c.dpi);
    const int boxTop = ui::toDevice(112, c.dpi);
    const int boxWidth = ui::toDevice(315, c.dpi) - boxLeft;
    const int boxHeight = ui::toDevice(397, c.dpi) - boxTop;
    const int module = std::min(boxWidth, boxHeight) / 29;
    const int drawn = 29 * module;
    const int left = boxLeft + (boxWidth - drawn) / 2;
    const int top = boxTop + (boxHeight - drawn) / 2;
    int wrong = 0;
    for (int my = 0; my < 29 && wrong < 5; ++my) {
      for (int mx = 0; mx < 29 && wrong < 5; ++mx) {
        const uint32_t want = (mx + my) % 2 == 0 ? 0x000000 : 0xffffff;
        for (int y = top + my * module; y < top + (my + 1) * module && wrong < 5; ++y) {
          for (int x = left + mx * module; x < left + (mx + 1) * module; ++x) {
            if (bitmap.at(x, y) != want) {
              ADD_FAILURE() << "module (" << mx << "," << my << ") pixel (" << x << "," << y
                            << ") is " << std::hex << bitmap.at(x, y);
              ++wrong;
              break;
            }
          }
        }
      }
    }
    // Around the code: untouched.
    EXPECT_EQ(bitmap.at(left - 1, top + drawn / 2), 0xffffffu);
    EXPECT_EQ(bitmap.at(left + drawn, top + drawn / 2), 0xffffffu);
    EXPECT_EQ(bitmap.at(left + drawn / 2, top - 1), 0xffffffu);
    EXPECT_EQ(bitmap.at(left + drawn / 2, top + drawn), 0xffffffu);
  }
}

// "Segoe UI" or a face the system has: a font of a missing face would be silently replaced by
// whatever the font mapper picks, a serif face included.
TEST(Win32Canvas, TheFontsAreOfAnInstalledFace) {
  const std::wstring& face = ui::windowFontFace();
  ASSERT_FALSE(face.empty());
  Bitmap bitmap(10, 10);
  for (int dpi : {96, 144}) {
    const ui::GdiFonts& fonts = ui::GdiFonts::forDpi(dpi);
    for (ui::Font f : {ui::Font::Title, ui::Font::Body, ui::Font::SmallUnderline}) {
      HGDIOBJ previous = SelectObject(bitmap.dc(), fonts.font(f));
      wchar_t used[LF_FACESIZE] = {};
      GetTextFaceW(bitmap.dc(), LF_FACESIZE, used);
      TEXTMETRICW metrics{};
      GetTextMetricsW(bitmap.dc(), &metrics);
      SelectObject(bitmap.dc(), previous);
      EXPECT_EQ(std::wstring(used), face);
      // The character height asked for, scaled; the rasteriser rounds its em to a pixel.
      EXPECT_NEAR(metrics.tmHeight - metrics.tmInternalLeading,
                  ui::toDevice(ui::fontStyle(f).pixelHeight, dpi), 1);
      EXPECT_EQ(metrics.tmUnderlined != 0, f == ui::Font::SmallUnderline);
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
