// The real Qt window, drawn on Qt's offscreen platform: screenshots of the states a user meets
// (PNG files under PELICOVE_SCREENSHOT_DIR, to look at), pixels of known colour in each, the
// buttons each state offers, QR modules kept whole at fractional device pixel ratios, repaint
// pacing, and posts that outlive the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox_test.h"
#include "status/transfer_tasks.h"
#include "ui/app_icon.h"
#include "ui/controls.h"
#include "ui/palette.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_canvas.h"
#include "window_states.h"

namespace pelicove::testing {
namespace {

namespace palette = ui::palette;
using ui::Color;

// One QApplication for the whole binary, made by the first window test, on the offscreen platform
// whatever the environment says; gone before main returns.
class QtEnvironment : public ::testing::Environment {
 public:
  static QApplication& app() {
    if (app_ == nullptr) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "frontend_tests";
      static char* argv[] = {name, nullptr};
      app_ = new QApplication(argc, argv);
      QApplication::setQuitOnLastWindowClosed(false);
    }
    return *app_;
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  static inline QApplication* app_ = nullptr;
};
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop for a while.
void pumpEvents(std::chrono::milliseconds time) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (t.elapsed() < time.count());
}

std::string colourText(QRgb c) {
  return "(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," +
         std::to_string(qBlue(c)) + ")";
}

::testing::AssertionResult pixelIs(const QImage& image, int x, int y, Color want) {
  const QRgb got = image.pixel(x, y);
  if (qRed(got) == want.red && qGreen(got) == want.green && qBlue(got) == want.blue) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << x << "," << y << ") is " << colourText(got) << ", not (" << int(want.red)
         << "," << int(want.green) << "," << int(want.blue) << ")";
}

class WindowScreenshot : public SandboxTest {
 protected:
  void SetUp() override {
    QtEnvironment::app();
    SandboxTest::SetUp();
    App& a = *box.app;
    {
      MutexLock lock(a.board.mu);
      a.board.status = "Waiting for the QR code";
      a.board.statusKind = "neutral";
    }
    window = std::make_unique<ui::MainWindow>(&a, quietActions());
    window->attachToApp();
    window->show();
    pumpEvents(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    window.reset();
    SandboxTest::TearDown();
  }

  // Nothing a test does starts real work; the explicit exit only counts and closes the front end.
  ui::WindowActions quietActions() {
    ui::WindowActions w;
    w.startThread = [](std::function<void()>) {};
    w.shellOpen = [](App*, const std::string&) { return 33; };
    w.exit = [this](App*, const std::function<void()>& closeFrontEnd) {
      ++exits;
      closeFrontEnd();
    };
    return w;
  }
  int exits = 0;

  App& app() { return *box.app; }

  void showQR(int modules, int px) {
    {
      MutexLock lock(app().sessions.mu);
      app().sessions.qr.bgra = qrChecker(modules, px);
      app().sessions.qr.width = modules * px;
      app().sessions.qr.height = modules * px;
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
    {
      MutexLock lock(app().board.mu);
      app().board.transferTasks.clear();
      app().board.foregroundTransfer.clear();
    }
    MutexLock lock(app().update.mu);
    app().update.updateAvailable = true;
    app().update.updateLevel = "critical";
    app().update.updatePolicy.LatestVersion = "0.7.0";
  }

  // The state reaches the window as the receiver would send it: a refresh.
  void refreshed() {
    window->logic().onRefresh();
    pumpEvents(std::chrono::milliseconds(150));
  }

  // The window with its buttons, saved as name.png.
  QImage screenshot(const std::string& name) {
    refreshed();
    const QImage image = window->grab().toImage();
    std::filesystem::create_directories(PELICOVE_SCREENSHOT_DIR);
    const std::string path = std::string(PELICOVE_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    EXPECT_EQ(image.width(), ui::kWindowWidth);
    EXPECT_EQ(image.height(), ui::kWindowHeight);
    EXPECT_EQ(image.devicePixelRatio(), 1.0);
    return image;
  }

  std::vector<int> visibleButtons() {
    std::vector<int> ids;
    for (const auto& control : ui::controlTable()) {
      const QPushButton* b = window->button(control.id);
      if (b != nullptr && !b->isHidden()) ids.push_back(control.id);
    }
    return ids;
  }

  std::unique_ptr<ui::MainWindow> window;
};

// Background, title area and the status box, common to the normal layout.
void expectNormalFrame(const QImage& image, Color statusFill) {
  EXPECT_TRUE(pixelIs(image, 5, 5, palette::kBackground));
  EXPECT_TRUE(pixelIs(image, 745, 300, palette::kBackground));
  EXPECT_TRUE(pixelIs(image, 5, 699, palette::kBottomEdge));
  EXPECT_TRUE(pixelIs(image, 352, 114, statusFill));
  EXPECT_TRUE(pixelIs(image, 718, 114, statusFill));
  EXPECT_TRUE(pixelIs(image, 352, 188, statusFill));
  EXPECT_TRUE(pixelIs(image, 718, 188, statusFill));
  EXPECT_TRUE(pixelIs(image, 35, 563, palette::kHintFill));
}

TEST_F(WindowScreenshot, WaitingForTheQRCode) {
  const QImage image = screenshot("window_waiting");
  expectNormalFrame(image, palette::kStatusOther);
  // No code yet: the QR area is background apart from its loading text.
  EXPECT_TRUE(pixelIs(image, 35, 117, palette::kBackground));
  EXPECT_TRUE(pixelIs(image, 310, 392, palette::kBackground));
}

TEST_F(WindowScreenshot, QRCodeShown) {
  showQR(29, 8);
  const QImage image = screenshot("window_qr");
  expectNormalFrame(image, palette::kStatusOther);
  // 29 modules in a 285 box: 9 pixels each (261 in all), centred.
  const int left = 30 + 12;
  const int top = 112 + 12;
  for (int m = 0; m < 29; ++m) {
    const Color want = (m % 2 == 0) ? ui::rgb(0, 0, 0) : ui::rgb(255, 255, 255);
    // Module (m, 0), corner to corner.
    EXPECT_TRUE(pixelIs(image, left + m * 9, top, want));
    EXPECT_TRUE(pixelIs(image, left + m * 9 + 8, top + 8, want));
    // Module (0, m).
    EXPECT_TRUE(pixelIs(image, left, top + m * 9, want));
  }
  EXPECT_TRUE(pixelIs(image, left - 1, top + 100, palette::kBackground));
  EXPECT_TRUE(pixelIs(image, left + 261, top + 100, palette::kBackground));
}

TEST_F(WindowScreenshot, ManualTransferAt40PercentWithSpeed) {
  showQR(29, 8);
  manualTransferAt40Percent();
  const QImage image = screenshot("window_transfer");
  expectNormalFrame(image, palette::kStatusGood);
  // The file bar: 370 × 11 at (350, 264), 40 % filled.
  for (int y : {264, 269, 274}) {
    EXPECT_TRUE(pixelIs(image, 350, y, palette::kBarFill));
    EXPECT_TRUE(pixelIs(image, 350 + 147, y, palette::kBarFill));
    EXPECT_TRUE(pixelIs(image, 350 + 148, y, palette::kBarTrack));
    EXPECT_TRUE(pixelIs(image, 719, y, palette::kBarTrack));
  }
  EXPECT_TRUE(pixelIs(image, 400, 263, palette::kBackground));
  EXPECT_TRUE(pixelIs(image, 400, 275, palette::kBackground));
}

TEST_F(WindowScreenshot, CriticalUpdate) {
  showQR(29, 8);
  criticalUpdate();
  const QImage image = screenshot("window_critical");
  EXPECT_TRUE(pixelIs(image, 5, 5, palette::kBackground));
  EXPECT_TRUE(pixelIs(image, 32, 114, palette::kOverlayFill));
  EXPECT_TRUE(pixelIs(image, 718, 620, palette::kOverlayFill));
  EXPECT_TRUE(pixelIs(image, 100, 500, palette::kOverlayFill));  // no QR code under it
  EXPECT_TRUE(pixelIs(image, 25, 400, palette::kBackground));
}

TEST_F(WindowScreenshot, ButtonsFollowTheState) {
  refreshed();
  EXPECT_EQ(visibleButtons(),
            (std::vector<int>{ui::kNewQRCode, ui::kOpenReceivedFolder, ui::kOpenAutoBackupFolder,
                              ui::kChooseSaveFolder, ui::kChooseAutoSaveFolder}));
  criticalUpdate();
  refreshed();
  EXPECT_EQ(visibleButtons(), (std::vector<int>{ui::kCriticalUpdateNow, ui::kCriticalExit}));
  {
    MutexLock lock(app().update.mu);
    app().update.updateLevel = "recommended";
  }
  refreshed();
  EXPECT_EQ(visibleButtons(),
            (std::vector<int>{ui::kNewQRCode, ui::kOpenReceivedFolder, ui::kOpenAutoBackupFolder,
                              ui::kChooseSaveFolder, ui::kChooseAutoSaveFolder, ui::kUpdateNow,
                              ui::kUpdateLater}));
  // Labels are shown as written: no "&" is taken for a mnemonic.
  EXPECT_EQ(window->button(ui::kOpenReceivedFolder)->text().toStdString(), "Open Received Folder");
}

// At any device pixel ratio, whatever the image's pixels per module, each module of the code is a
// uniform block of whole device pixels, as large as the box allows, centred, never smoothed.
TEST_F(WindowScreenshot, QRModulesStayWholeDevicePixelsAtFractionalRatios) {
  struct Case {
    int px;
    double dpr;
  };
  for (const Case c : {Case{8, 1.5}, Case{4, 1.5}, Case{4, 1.25}, Case{4, 1.75}, Case{4, 2.0},
                       Case{4, 1.0}, Case{12, 1.5}, Case{12, 1.0}, Case{16, 1.0}, Case{1, 1.25}}) {
    SCOPED_TRACE("module " + std::to_string(c.px) + " px at ratio " + std::to_string(c.dpr));
    showQR(29, c.px);
    const QImage image = window->render(c.dpr);
    ASSERT_FALSE(image.isNull());
    if (c.px == 8 && c.dpr == 1.5) {
      std::filesystem::create_directories(PELICOVE_SCREENSHOT_DIR);
      EXPECT_TRUE(image.save(QString::fromUtf8(PELICOVE_SCREENSHOT_DIR "/window_qr_dpr1.5.png")));
    }
    const double boxSide = 285 * c.dpr;
    const int module = static_cast<int>(boxSide / 29);  // device pixels per module
    const int drawn = 29 * module;
    const int left = static_cast<int>(std::lround(30 * c.dpr + (boxSide - drawn) / 2));
    const int top = static_cast<int>(std::lround(112 * c.dpr + (boxSide - drawn) / 2));
    int wrong = 0;
    for (int my = 0; my < 29 && wrong < 5; ++my) {
      for (int mx = 0; mx < 29 && wrong < 5; ++mx) {
        const QRgb want = ((mx + my) % 2 == 0) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        for (int y = top + my * module; y < top + (my + 1) * module; ++y) {
          for (int x = left + mx * module; x < left + (mx + 1) * module; ++x) {
            if ((image.pixel(x, y) & 0xffffff) != (want & 0xffffff)) {
              ADD_FAILURE() << "module (" << mx << "," << my << ") device pixel (" << x << "," << y
                            << ") is " << colourText(image.pixel(x, y));
              ++wrong;
              y = 1 << 30;
              break;
            }
          }
        }
      }
    }
    // Just outside the code: the window's background.
    const QRgb bg =
        qRgb(palette::kBackground.red, palette::kBackground.green, palette::kBackground.blue);
    EXPECT_EQ(image.pixel(left - 1, top + drawn / 2) & 0xffffff, bg & 0xffffff);
    EXPECT_EQ(image.pixel(left + drawn, top + drawn / 2) & 0xffffff, bg & 0xffffff);
    EXPECT_EQ(image.pixel(left + drawn / 2, top - 1) & 0xffffff, bg & 0xffffff);
    EXPECT_EQ(image.pixel(left + drawn / 2, top + drawn) & 0xffffff, bg & 0xffffff);
  }
}

// Any number of refreshes between two paints cost one paint.
TEST_F(WindowScreenshot, ManyRefreshesBeforeAPaintCostOne) {
  pumpEvents(std::chrono::milliseconds(150));
  const int before = window->paintCount();
  for (int i = 0; i < 1000; ++i) window->invalidate();
  pumpEvents(std::chrono::milliseconds(250));
  EXPECT_EQ(window->paintCount() - before, 1);
}

// The refresh posts are made on other threads and may come while and after the window goes.
TEST_F(WindowScreenshot, PostsFromOtherThreadsRunOnTheWindowAndNothingAfterItIsGone) {
  std::function<void()> post = window->poster(&ui::WindowLogic::onRefresh);
  {
    MutexLock lock(app().update.mu);
    app().update.updateAvailable = true;
    app().update.updateLevel = "critical";
  }
  std::thread([post] { post(); }).join();
  pumpEvents(std::chrono::milliseconds(150));
  EXPECT_FALSE(window->button(ui::kCriticalExit)->isHidden());

  std::atomic<bool> stop{false};
  std::thread poster([post, &stop] {
    while (!stop.load()) post();
  });
  pumpEvents(std::chrono::milliseconds(50));
  window.reset();
  pumpEvents(std::chrono::milliseconds(50));
  stop = true;
  poster.join();
  post();  // nothing left to post to
  pumpEvents(std::chrono::milliseconds(20));
  {
    // The window took its hooks with it.
    MutexLock lock(app().board.mu);
    EXPECT_FALSE(app().board.onRefresh);
  }
  {
    MutexLock lock(app().update.mu);
    EXPECT_FALSE(app().update.onPresentCriticalUpdate);
  }
}

// Closing the window keeps the program: without a notification area (the offscreen platform has
// none) the window is minimised, never closed.
TEST_F(WindowScreenshot, ClosingMinimisesWithoutANotificationArea) {
  EXPECT_FALSE(window->close());
  pumpEvents(std::chrono::milliseconds(20));
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
  EXPECT_EQ(window->trayIcon(), nullptr);
  EXPECT_EQ(exits, 0);
}

// Ctrl+Q is the explicit exit: the front end closes, the logic sees the window go once, the
// event loop ends, and the window is deleted.
TEST_F(WindowScreenshot, CtrlQExitsEndsTheLoopAndDeletesTheWindow) {
  QShortcut* quit = nullptr;
  for (QShortcut* s : window->findChildren<QShortcut*>()) {
    if (s->key() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = s;
  }
  ASSERT_NE(quit, nullptr);
  QPointer<ui::MainWindow> alive = window.release();
  QTimer::singleShot(0, quit, [quit] { Q_EMIT quit->activated(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });  // a backstop
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(exits, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  delete alive.data();
  MutexLock lock(app().board.mu);
  EXPECT_FALSE(app().board.onRefresh);
}

// The notification-area icon comes from the data folder's ICO file, written anew at every start
// with each of its sizes; where it cannot be written, the drawn images stand in.
TEST_F(WindowScreenshot, TheTrayIconIsTheDataFoldersIconFile) {
  const std::filesystem::path file = app().dataDir / ui::kIconFileName;
  std::filesystem::remove(file);
  const QIcon fromFile = ui::trayIconFor(&app());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(fromFile.availableSizes().size(), ui::kIconFileSizes.size());
  EXPECT_FALSE(fromFile.pixmap(32, 32).isNull());

  std::filesystem::resize_file(file, 10);  // damaged: replaced at the next start
  EXPECT_EQ(ui::trayIconFor(&app()).availableSizes().size(), ui::kIconFileSizes.size());
  EXPECT_GT(std::filesystem::file_size(file), 10u);

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // nothing can be written there
  EXPECT_EQ(ui::trayIconFor(&app()).availableSizes().size(), ui::kWindowIconSizes.size());
  EXPECT_EQ(ui::trayIconFor(nullptr).availableSizes().size(), ui::kWindowIconSizes.size());
}

}  // namespace
}  // namespace pelicove::testing
