// The notification-area icon of the Win32 window and its pop-up menu. The shell call and the menu
// tracking are seams, so tests can watch the registrations and choose from the menu.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <span>
#include <string>

#include "ui/controls.h"
#include "ui/window_logic.h"

namespace pelicove::ui {

// The icon's id and the window message its events arrive as.
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;

// Shell_NotifyIconW: true when the shell accepted the request.
using NotifyIconCall = std::function<bool(DWORD message, NOTIFYICONDATAW& data)>;
NotifyIconCall shellNotifyIcon();

// Shows menu at the point, owned by window, and returns the chosen id, 0 for none.
using MenuChooser = std::function<int(HWND window, HMENU menu, POINT at)>;
// TrackPopupMenu returning the command (TPM_RETURNCMD | TPM_RIGHTBUTTON).
MenuChooser trackPopupMenu();

class TrayIcon {
 public:
  explicit TrayIcon(NotifyIconCall notify = shellNotifyIcon());

  // NIM_ADD with message, icon and tip, then NIM_SETVERSION 4; false when either handle is 0 or
  // the shell refuses the icon. tooltip holds at most 127 units before a terminating 0.
  bool add(HWND window, HICON icon, const std::u16string& tooltip);
  // NIM_DELETE, once for each add that the shell accepted.
  void remove();
  bool added() const { return window_ != nullptr; }

 private:
  NotifyIconCall notify_;
  HWND window_ = nullptr;
};

// The event carried in the low 16 bits of a tray message's lParam (version 4).
TrayEvent trayEventOf(LPARAM lParam);

// Builds the pop-up menu of items, makes window the foreground window, lets choose pick at the
// cursor, then posts WM_NULL so the menu closes properly; the chosen id, 0 for none or when the
// menu cannot be made.
int showTrayMenu(HWND window, std::span<const TrayMenuItem> items, const MenuChooser& choose);

}  // namespace pelicove::ui
