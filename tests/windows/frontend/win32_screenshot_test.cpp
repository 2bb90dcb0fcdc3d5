// The Win32 window's painting at the four states a user meets, saved as PNG files under
// PELICOVE_SCREENSHOT_DIR to look at, and held against the Linux window's screenshots of the same
// states (PELICOVE_QT_SCREENSHOT_DIR) where those have been made.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "folders/save_folders.h"
#include "platform/png.h"
#include "recording_canvas.h"
#include "shown_pixels.h"
#include "ui/controls.h"
#include "ui/paint.h"
#include "ui/palette.h"
#include "win32_window_fixture.h"
#include "window_states.h"

namespace pelicove::testing {
namespace {

namespace palette = ui::palette;

struct Image {
  int width = 0;
  int height = 0;
  Bytes rgb;  // 3 bytes per pixel
  const uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3];
  }
};

Image fromBGRA(const ui::ClientPixels& p) {
  Image out{p.width, p.height, Bytes(static_cast<size_t>(p.width) * p.height * 3)};
  for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
    out.rgb[i * 3] = p.bgra[i * 4 + 2];
    out.rgb[i * 3 + 1] = p.bgra[i * 4 + 1];
    out.rgb[i * 3 + 2] = p.bgra[i * 4];
  }
  return out;
}

void savePng(const Image& image, const std::string& name) {
  platform::RgbaPixels rgba{image.width, image.height, {}};
  rgba.pixels.reserve(image.rgb.size() / 3 * 4);
  for (size_t i = 0; i < image.rgb.size(); i += 3) {
    rgba.pixels.insert(rgba.pixels.end(), {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2], 255});
  }
  auto png = platform::encodePng(rgba);
  ASSERT_TRUE(png) << png.error();
  const std::filesystem::path dir = pathFromUtf8(PELICOVE_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / (name + ".png"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  EXPECT_TRUE(out.good()) << name;
}

// The Linux window's screenshot of the state, if it has been made.
std::optional<Image> qtScreenshot(const std::string& name) {
  const std::filesystem::path file = pathFromUtf8(PELICOVE_QT_SCREENSHOT_DIR) / (name + ".png");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = platform::decodePng(bytes, 4096);
  if (!decoded) return std::nullopt;
  Image out{decoded->width, decoded->height, {}};
  for (size_t i = 0; i < decoded->pixels.size(); i += 4) {
    out.rgb.insert(out.rgb.end(),
                   {decoded->pixels[i], decoded->pixels[i + 1], decoded->pixels[i + 2]});
  }
  return out;
}

bool inside(const ui::Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

ui::Rect inflated(const ui::Rect& r, int by) {
  return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// How far the two images are apart, as the comparison below reads them.
struct Difference {
  int pixelsOff = 0;  // outside text and buttons, more than kPixelTolerance
  std::string firstPixels;
  std::string textsOff;  // texts whose mean colour differs by more than kTextMeanTolerance
};

// Outside text and buttons both windows draw the same fills and the same QR image with whole
// pixels, so pixels agree to within rounding of the colour (2 levels: GDI and Qt both draw exact
// RGB, the slack is for a display depth that rounds). Text is drawn by different rasterisers
// (ClearType under GDI, greyscale under Qt), without "Segoe UI" on either system, so inside a
// text's rectangle only two figures are held: the height of the ink (within 3 pixels: the two
// hint the same Liberation Sans a pixel apart) and the mean colour over the extent of both inks
// (within 20 levels per channel: Wine's bold glyphs come out up to 15 levels lighter than Qt's,
// regular ones within 6). A text in the wrong font size, in the wrong place or not drawn at all
// fails the first; one in a wrong colour the second. Glyph edges may bleed 2 pixels beyond a
// rectangle. Buttons are drawn by the two toolkits their own ways: left out, with 3 pixels around
// them for shadows and focus frames.
constexpr int kPixelTolerance = 2;
constexpr double kTextMeanTolerance = 20;
constexpr int kInkHeightTolerance = 3;

// texts: every text drawn; those in `compared` also have their mean colours held.
Difference compare(const Image& mine, const Image& qt,
                   const std::vector<RecordingCanvas::Call>& texts,
                   const std::vector<RecordingCanvas::Call>& compared,
                   const std::vector<ui::Rect>& buttons) {
  Difference d;
  // The two frames leave client areas of different heights: the bottom edge is left out.
  const int width = std::min(mine.width, qt.width);
  const int height = std::min(mine.height, qt.height) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool masked = false;
      for (const auto& t : texts) masked = masked || inside(inflated(t.rect, 2), x, y);
      for (const auto& b : buttons) masked = masked || inside(inflated(b, 3), x, y);
      if (masked) continue;
      const uint8_t* a = mine.at(x, y);
      const uint8_t* b = qt.at(x, y);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > kPixelTolerance) {
          if (++d.pixelsOff <= 5) {
            d.firstPixels += " (" + std::to_string(x) + "," + std::to_string(y) + ") " +
                             std::to_string(a[0]) + "," + std::to_string(a[1]) + "," +
                             std::to_string(a[2]) + " vs " + std::to_string(b[0]) + "," +
                             std::to_string(b[1]) + "," + std::to_string(b[2]) + ";";
          }
          break;
        }
      }
    }
  }
  for (const auto& t : compared) {
    // Within the text's rectangle: where either image has ink (far from the rectangle's own
    // background), and how much.
    const ui::Rect r{std::max(0, t.rect.left), std::max(0, t.rect.top),
                     std::min(width, t.rect.right), std::min(height, t.rect.bottom)};
    if (r.width() <= 0 || r.height() <= 0) continue;
    const auto ink = [&](const Image& image, int x, int y) {
      const uint8_t* p = image.at(x, y);
      const uint8_t* ground = image.at(r.left, r.top);
      int distance = 0;
      for (int c = 0; c < 3; ++c) distance = std::max(distance, std::abs(p[c] - ground[c]));
      return distance > 60;
    };
    ui::Rect inkBox[2] = {{r.right, r.bottom, r.left, r.top}, {r.right, r.bottom, r.left, r.top}};
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        bool masked = false;
        for (const auto& b : buttons) masked = masked || inside(b, x, y);
        if (masked) continue;
        int i = 0;
        for (const Image* image : {&mine, &qt}) {
          if (ink(*image, x, y)) {
            ui::Rect& box = inkBox[i];
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                   std::max(box.bottom, y + 1)};
          }
          ++i;
        }
      }
    }
    std::ostringstream s;
    const bool drawn[2] = {inkBox[0].width() > 0, inkBox[1].width() > 0};
    if (drawn[0] != drawn[1]) {
      s << " \"" << t.text << "\" drawn by one window only;";
      d.textsOff += s.str();
      continue;
    }
    if (!drawn[0]) continue;
    if (std::abs(inkBox[0].height() - inkBox[1].height()) > kInkHeightTolerance) {
      s << " \"" << t.text << "\" ink " << inkBox[0].height() << " pixels high, not "
        << inkBox[1].height() << ";";
      d.textsOff += s.str();
      continue;
    }
    // The mean colour over both inks' extent.
    const ui::Rect both{
        std::min(inkBox[0].left, inkBox[1].left), std::min(inkBox[0].top, inkBox[1].top),
        std::max(inkBox[0].right, inkBox[1].right), std::max(inkBox[0].bottom, inkBox[1].bottom)};
    double sumA[3] = {}, sumB[3] = {};
    int n = 0;
    for (int y = both.top; y < both.bottom; ++y) {
      for (int x = both.left; x < both.right; ++x) {
        for (int c = 0; c < 3; ++c) {
          sumA[c] += mine.at(x, y)[c];
          sumB[c] += qt.at(x, y)[c];
        }
        ++n;
      }
    }
    for (int c = 0; c < 3; ++c) {
      const double off = std::abs(sumA[c] - sumB[c]) / n;
      if (off > kTextMeanTolerance) {
        s << " \"" << t.text << "\" channel " << c << " mean off by " << off << ";";
        d.textsOff += s.str();
        break;
      }
    }
  }
  return d;
}

// The client area as the window shows it, its buttons drawn by the system included.
Image printedClientArea(HWND window) {
  ShownPixels shown = shownClientArea(window);
  return fromBGRA(ui::ClientPixels{shown.width, shown.height, std::move(shown.bgra)});
}

class Win32Screenshot : public Win32WindowTest {
 protected:
  void showQR() {
    {
      MutexLock lock(app().sessions.mu);
      app().sessions.qr.bgra = qrChecker(29, 8);
      app().sessions.qr.width = 29 * 8;
      app().sessions.qr.height = 29 * 8;
    }
    MutexLock lock(app().board.mu);
    app().board.status = "Scan the QR code with Pelicove on your iPhone";
    app().board.statusKind = "neutral";
  }
  void manualTransferAt40Percent() {
    MutexLock lock(app().board.mu);
    manualTransferAt40PercentLocked(app().board);
  }
  void criticalUpdate() {
    MutexLock lock(app().update.mu);
    app().update.updateAvailable = true;
    app().update.updateLevel = "critical";
    app().update.updatePolicy.LatestVersion = "0.7.0";
  }

  // Painted after the refresh the receiver would send, saved as name.png, and held against the
  // Linux window's picture of the same state.
  Image screenshot(const std::string& name) {
    window->logic().onRefresh();
    pumpMessages();
    const Image image = fromBGRA(window->render());
    EXPECT_GE(image.width, 700);
    EXPECT_GE(image.height, 623) << "the hint box would be cut";
    savePng(printedClientArea(hwnd()), name);

    const auto qt = qtScreenshot(name);
    if (!qt) {
      qtMissing = true;
      return image;
    }
    // What the paint draws as text, from the same code with the same state, less the folder
    // paths, which name each system's own sandbox.
    RecordingCanvas recorded;
    ui::paint(app(), false, recorded, image.width, image.height);
    std::vector<RecordingCanvas::Call> texts, compared;
    for (const auto& c : recorded.calls) {
      if (c.kind != RecordingCanvas::Kind::Text) continue;
      texts.push_back(c);
      if (c.text != manualSaveDir(app().folders) && c.text != automaticSaveDir(app().folders)) {
        compared.push_back(c);
      }
    }
    std::vector<ui::Rect> buttons;
    for (const auto& c : ui::controlTable()) {
      if (IsWindowVisible(GetDlgItem(hwnd(), c.id))) {
        buttons.push_back({c.left, c.top, c.left + c.width, c.top + c.height});
      }
    }
    const Difference d = compare(image, *qt, texts, compared, buttons);
    EXPECT_EQ(d.pixelsOff, 0) << name << ":" << d.firstPixels;
    EXPECT_EQ(d.textsOff, "") << name;
    return image;
  }

  void expectPixel(const Image& image, int x, int y, ui::Color want) {
    const uint8_t* p = image.at(x, y);
    EXPECT_TRUE(p[0] == want.red && p[1] == want.green && p[2] == want.blue)
        << "(" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }

  void TearDown() override {
    Win32WindowTest::TearDown();
    if (qtMissing) GTEST_SKIP() << "no Linux screenshot under " PELICOVE_QT_SCREENSHOT_DIR;
  }
  bool qtMissing = false;
};

TEST_F(Win32Screenshot, Waiting) {
  open();
  const Image image = screenshot("window_waiting");
  expectPixel(image, 5, 5, palette::kBackground);
  expectPixel(image, 352, 114, palette::kStatusOther);
  expectPixel(image, 5, image.height - 1, palette::kBottomEdge);
}

TEST_F(Win32Screenshot, QRShown) {
  open();
  showQR();
  const Image image = screenshot("window_qr");
  // 29 modules of 9 pixels, centred in the 285 box.
  expectPixel(image, 42, 124, ui::rgb(0, 0, 0));
  expectPixel(image, 42 + 9, 124, ui::rgb(255, 255, 255));
  expectPixel(image, 41, 200, palette::kBackground);
}

TEST_F(Win32Screenshot, TransferAt40Percent) {
  open();
  showQR();
  manualTransferAt40Percent();
  const Image image = screenshot("window_transfer");
  expectPixel(image, 352, 114, palette::kStatusGood);
  expectPixel(image, 350 + 147, 269, palette::kBarFill);
  expectPixel(image, 350 + 148, 269, palette::kBarTrack);
}

TEST_F(Win32Screenshot, CriticalUpdate) {
  open();
  showQR();
  criticalUpdate();
  const Image image = screenshot("window_critical");
  expectPixel(image, 32, 114, palette::kOverlayFill);
  expectPixel(image, 100, 500, palette::kOverlayFill);
}

}  // namespace
}  // namespace pelicove::testing
