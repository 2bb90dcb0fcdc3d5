// The Qt 6 main window: the toolkit side of ui::WindowLogic. It paints the whole client area
// through QtCanvas into an off-screen image (never erasing the background first), places the push
// buttons of ui::controlTable(), forwards pointer, close and notification-area events to the
// logic, carries out the logic's requests (ui::WindowPort), and spaces repaints out to at most
// one per 100 ms. Everything runs on the thread of the QApplication; only the posts made by
// poster() may be called from other threads.
#pragma once

#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "app/app.h"
#include "base/mutex.h"
#include "ui/repaint_pacer.h"
#include "ui/window_logic.h"

class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace pelicove::ui {

// Where other threads post work for a QObject's thread: closed (under its lock) before the object
// goes, after which posts do nothing. A post never waits for the object's thread.
class PostBox {
 public:
  explicit PostBox(QObject* target) : target_(target) {}
  // Queues work to run on the target's thread unless the target is gone by then.
  void post(std::function<void()> work);
  void close();

 private:
  Mutex mu_;
  QObject* target_ GUARDED_BY(mu_);
};

// The program's icon at every size of kWindowIconSizes, drawn by drawAppIcon.
QIcon appIconFromDrawing();
// The notification-area icon: the data folder's "pelicove.ico" (written anew by writeAppIconFile),
// else the drawn images, else the style's computer icon. Needs a QApplication.
QIcon trayIconFor(const App* app);

class MainWindow final : public QWidget, public WindowPort {
 public:
  // app may be null: the window then shows the layout with no state.
  explicit MainWindow(App* app, WindowActions actions = defaultWindowActions());
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  WindowLogic& logic() { return logic_; }
  // logic().attach with posts to this window (refresh, the critical-update presentation and
  // another start's request to show the window).
  void attachToApp();
  // A call of the logic's event, posted to the window's thread; safe from any thread, also while
  // or after the window is torn down (it then does nothing).
  std::function<void()> poster(void (WindowLogic::*handler)());

  // Paints made so far (each paintEvent that drew).
  int paintCount() const { return paints_.load(); }
  // The button of a ControlId, or nullptr.
  QPushButton* button(int id) const;
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // The client area as the window paints it, at the given device pixel ratio (tests, bench).
  QImage render(qreal devicePixelRatio) const;

  // ui::WindowPort.
  void setControlVisible(int id, bool visible) override;
  void invalidate() override;
  void hideWindow() override;
  void minimiseWindow() override;
  void restoreWindow() override;
  bool trayAvailable() override;
  bool addTrayIcon(const std::u16string& tooltip) override;
  void deleteTrayIcon() override;
  int trackTrayMenu(std::span<const TrayMenuItem> items) override;
  void destroyWindow() override;
  void quitEventLoop() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void paintInto(QImage& image, int width, int height) const;
  QMenu* buildMenu(std::span<const TrayMenuItem> items);
  void destroyOnce();

  App* app_;
  WindowLogic logic_;
  std::shared_ptr<PostBox> posts_;
  std::map<int, QPushButton*> buttons_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  RepaintPacer pacer_;
  QTimer repaintTimer_;
  QImage buffer_;
  std::atomic<int> paints_{0};
  bool destroyed_ = false;
};

}  // namespace pelicove::ui
