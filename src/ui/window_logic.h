// What the main window and its notification-area icon decide, apart from any toolkit: which
// controls are offered, what each command and icon event does, the update notice's hover and
// click, and the icon's registration. A toolkit front end forwards its events here and carries
// out the requests through WindowPort. Everything runs on the window thread; a part's lock is
// taken only to read or write its state and is released before any port call or action.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "ui/controls.h"

namespace pelicove::ui {

// The toolkit's side. Called on the window thread, never with a part's lock held.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // A control that could not be created, or an unknown id, is skipped.
  virtual void setControlVisible(int id, bool visible) = 0;
  // Repaints the whole client area soon; requests before the paint merge into one.
  virtual void invalidate() = 0;
  virtual void hideWindow() = 0;
  virtual void minimiseWindow() = 0;
  // Shows the window in its restored state and makes it the foreground window.
  virtual void restoreWindow() = 0;
  // Whether the desktop has a notification area for the icon.
  virtual bool trayAvailable() = 0;
  // Registers the notification-area icon; false when the desktop refuses it.
  virtual bool addTrayIcon(const std::u16string& tooltip) = 0;
  virtual void deleteTrayIcon() = 0;
  // Shows the menu at the pointer, owned by the window; the chosen id, or 0 for none.
  virtual int trackTrayMenu(std::span<const TrayMenuItem> items) = 0;
  // Destroys the window; the toolkit then delivers WindowLogic::onDestroy.
  virtual void destroyWindow() = 0;
  // Ends the event loop.
  virtual void quitEventLoop() = 0;
};

// The work the window starts, the real operations unless a test replaces them.
struct WindowActions {
  // Returns at once (creation runs on a counted thread of its own).
  std::function<void(App&)> newSession;
  std::function<void(App&, bool automaticFolder)> changeSaveFolder;
  std::function<void(App&)> enableFirewallAccess;
  std::function<void(App&)> openUpdatePage;
  std::function<void(App&)> dismissRecommendedUpdate;
  // The shell's opener for a folder, a web address or a mailto address: above 32 when handed
  // over (the Windows shell's convention).
  std::function<int(App*, const std::string& target)> shellOpen;
  // The explicit exit: shuts the receiver down, then calls closeFrontEnd.
  std::function<void(App*, const std::function<void()>& closeFrontEnd)> exit;
  // The "Start at login" switch: the setting, the autostart entry and the status line.
  std::function<void(App&, bool on)> setStartAtLogin;
  // Runs work that may block (a dialog, a request, a browser) on a thread of its own; when unset,
  // a thread the record counts, so that its end waits for it.
  std::function<void(std::function<void()>)> startThread;
};
WindowActions defaultWindowActions();

// The events of the notification-area icon.
enum class TrayEvent {
  ContextMenu,
  RightButtonUp,
  LeftButtonUp,
  LeftDoubleClick,
  Select,
  KeySelect,
  Other,
};

// The update notice in the header is shown: an update of level "normal", or a recommended one
// the user dismissed.
bool updateNoticeVisibleLocked(const UpdateState& a) REQUIRES(a.mu);
// The notice's hit area, ends included.
bool updateNoticeHit(int x, int y);
// text as UTF-16 with a terminating 0, cut to array.size() − 1 units when longer.
void fillUTF16(std::span<char16_t> array, std::string_view text);
// The icon's tooltip as the 128-unit field holds it.
std::u16string trayTooltip(std::string_view text);

class WindowLogic {
 public:
  // app may be null (no receiver record): every operation that needs it does nothing.
  WindowLogic(App* app, WindowPort& port, WindowActions actions = defaultWindowActions());

  // The window exists: refresh, the critical-update presentation and another start's request to
  // show the window now post to it. The posts must be safe from any thread and never wait for the
  // window thread.
  void attach(std::function<void()> postRefresh, std::function<void()> postPresentCritical,
              std::function<void()> postShowRequest = {});

  // Window events.
  void onDestroy();
  void onClose();
  // The pointer shape: true for the hand over a visible update notice.
  bool handCursorAt(int x, int y);
  void onCommand(int id);
  void onMouseMove(int x, int y);
  void onLeftButtonUp(int x, int y);
  void onMouseLeave();
  void onRefresh();
  void onPresentCritical();
  // Another start of the receiver asked for the window: shown as the tray's "Open" shows it.
  void onShowRequest();
  void onTrayEvent(TrayEvent event);

  void syncUpdateControlsVisibility();
  void syncFirewallButtonVisibility();
  void setUpdateNoticeHover(bool hover);
  // The pointer is over the update notice while the notice is shown.
  bool noticeHover() const { return noticeHover_; }

  // The notification-area icon and its menu.
  void addTrayIcon();
  void removeTrayIcon();
  void restoreMainWindow();
  void showTrayMenu();
  // The menu's items, top to bottom: trayMenuTable(), or trayMenuWithStartAtLogin() where the
  // user may switch the autostart entry.
  std::span<const TrayMenuItem> trayMenu() const;
  // Whether a checkable item (trayItemCheckable) shows its check mark now.
  bool trayItemChecked(int id);
  // Runs the action of a menu item chosen by id (trayMenu()); other ids do nothing. For a
  // toolkit whose notification area shows the menu itself.
  void onTrayMenuChoice(int id);
  // "Start at login": turns the setting over, on a thread of its own.
  void toggleStartAtLogin();
  void openReceivedFolder();
  void openAutoBackupFolder();
  void openOfficialWebsite();
  void openSupportEmail();
  // "Exit Pelicove": the explicit exit, then the icon goes and the window is destroyed.
  void exitFromTray();
  // The record no longer posts to this window.
  void detach();

 private:
  void runCommand(int id);
  void newSession();
  void inBackground(std::function<void(App&)> work);
  void openFolder(bool automaticFolder);
  int activeTransfers();
  // A counted thread of the record unless a test runs the work its own way.
  void runInBackground(std::function<void()> work);
  void openAndLog(const std::string& target, const char* what);

  App* app_;
  WindowPort& port_;
  WindowActions actions_;
  // The window's own state, touched on the window's thread only.
  bool noticeHover_ = false;
  bool trayAdded_ = false;
};

}  // namespace pelicove::ui
