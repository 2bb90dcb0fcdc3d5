// The Win32 main window: the toolkit side of ui::WindowLogic. Class "PelicoveNativeWindow", the
// push buttons of ui::controlTable(), every message forwarded to the logic, painting through
// GdiCanvas into a memory bitmap copied in one step (the background is never erased first), and
// the logic's requests carried out (ui::WindowPort). Per-monitor DPI aware: the layout's 96-DPI
// numbers are scaled to the window's DPI and pointer positions scaled back. Everything runs on
// the thread that made the window; other threads only post through poster().
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/mutex.h"
#include "ui/win32/tray_icon.h"
#include "ui/window_logic.h"

namespace pelicove::ui {

inline constexpr wchar_t kWindowClassName[] = L"PelicoveNativeWindow";

// The private window messages (kTrayMessage, WM_APP + 2, is in tray_icon.h).
inline constexpr UINT kRefreshMessage = WM_APP + 1;
inline constexpr UINT kPresentCriticalMessage = WM_APP + 3;
// Another start of the receiver asked for the window.
inline constexpr UINT kShowRequestMessage = WM_APP + 4;
// A stop request: the window goes and the message loop ends.
inline constexpr UINT kStopMessage = WM_APP + 5;

// Where other threads post messages to the window: closed (under its lock) when the window goes,
// after which posts do nothing. A post never waits for the window's thread.
class WindowPosts {
 public:
  void open(HWND window);
  void post(UINT message);
  void close();

 private:
  Mutex mu_;
  HWND window_ GUARDED_BY(mu_) = nullptr;
};

struct Win32WindowOptions {
  WindowActions actions = defaultWindowActions();
  NotifyIconCall notifyIcon = shellNotifyIcon();
  MenuChooser chooseFromMenu = trackPopupMenu();
  // The notification-area icon; the class's icons when the program's resource has none.
  HICON trayIcon = nullptr;
  HICON largeIcon = nullptr;  // 32 × 32 from the resource
  HICON smallIcon = nullptr;  // 16 × 16 from the resource
  // The user's Windows session ends (logoff, shutdown): the receiver's ordinary end, run before
  // WM_ENDSESSION returns, as Windows may end the process at any moment after that.
  std::function<void()> endSession;
};

// Device pixels of the client area, blue, green, red, unused per pixel, rows top to bottom.
struct ClientPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};

class MainWindow final : public WindowPort {
 public:
  // Registers the class (once per process) and creates the window, not yet shown, with its
  // buttons; created() is false when the window could not be made. app may be null: the window
  // then shows the layout with no state.
  MainWindow(HINSTANCE instance, App* app, Win32WindowOptions options = {});
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  bool created() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  WindowLogic& logic() { return logic_; }
  // logic().attach with posts to this window.
  void attachToApp();
  // A post of message to the window; safe from any thread, also once the window is gone (it then
  // does nothing).
  std::function<void()> poster(UINT message);
  // SW_SHOW and a first paint.
  void show();

  int dpi() const { return dpi_; }
  // Paints made so far (each WM_PAINT that drew).
  int paintCount() const { return paints_.load(); }
  // The client area painted as WM_PAINT paints it, without the buttons.
  ClientPixels render() const;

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

 private:
  static LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void createButtons();
  // Button rectangles and font for the current DPI.
  void placeButtons();
  void onPaint();
  void onDpiChanged(int dpi, const RECT& suggested);
  void paintInto(HDC dc, int width, int height) const;
  void trackMouseLeave();
  POINT layoutPoint(LPARAM lParam) const;

  HINSTANCE instance_;
  App* app_;
  Win32WindowOptions options_;
  WindowLogic logic_;
  std::shared_ptr<WindowPosts> posts_ = std::make_shared<WindowPosts>();
  TrayIcon tray_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  HFONT buttonFont_ = nullptr;
  bool ownsButtonFont_ = false;
  // Cleared once the loop has ended, so that destroying the window then leaves no quit message.
  bool quitOnDestroy_ = true;
  std::atomic<int> paints_{0};
};

// Runs the thread's message loop until the quit message (its code) or an error (-1).
int runMessageLoop();

}  // namespace pelicove::ui
