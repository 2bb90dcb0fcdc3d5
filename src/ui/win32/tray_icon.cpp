/*
 * Puts an icon in the notification area, sorts its messages into events and runs its pop-up menu.
 * TrayIcon keeps the window handle of the accepted registration, and that handle is also its only
 * record that an icon exists: add refuses while it is set, and remove clears it. The shell and
 * menu calls go through replaceable functions, so the code around them runs the same without a
 * real desktop.
 */
#include "ui/win32/tray_icon.h"

#include <algorithm>
#include <utility>

#include "platform/windows/wide.h"

namespace pelicove::ui {

NotifyIconCall shellNotifyIcon() {
  return [](DWORD message, NOTIFYICONDATAW& data) {
    return Shell_NotifyIconW(message, &data) != FALSE;
  };
}

MenuChooser trackPopupMenu() {
  return [](HWND window, HMENU menu, POINT at) {
    return static_cast<int>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
  };
}

TrayIcon::TrayIcon(NotifyIconCall notify) : notify_(std::move(notify)) {}

bool TrayIcon::add(HWND window, HICON icon, const std::u16string& tooltip) {
  if (window == nullptr || icon == nullptr || added() || !notify_) return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon;
  // A tip of 200 units is cut to 127, which leaves index 127 of the 128-unit field for the 0.
  const size_t units = std::min(tooltip.size(), std::size(data.szTip) - 1);
  std::copy_n(tooltip.begin(), units, data.szTip);
  data.szTip[units] = 0;
  // The handle is stored only after the shell accepts, so a refused add can simply be tried again.
  if (!notify_(NIM_ADD, data)) return false;
  window_ = window;
  // The version applies to an icon that already exists, hence after the add. trayEventOf depends
  // on it, since version 4 puts the event in the low word of lParam.
  data.uVersion = NOTIFYICON_VERSION_4;
  (void)notify_(NIM_SETVERSION, data);
  return true;
}

void TrayIcon::remove() {
  if (!added()) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayIconId;
  // Cleared before the shell call, so a second remove sends nothing, whatever the shell answered.
  window_ = nullptr;
  (void)notify_(NIM_DELETE, data);
}

TrayEvent trayEventOf(LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case WM_CONTEXTMENU:
      return TrayEvent::ContextMenu;
    case WM_RBUTTONUP:
      return TrayEvent::RightButtonUp;
    case WM_LBUTTONUP:
      return TrayEvent::LeftButtonUp;
    case WM_LBUTTONDBLCLK:
      return TrayEvent::LeftDoubleClick;
    case NIN_SELECT:
      return TrayEvent::Select;
    case NIN_KEYSELECT:
      return TrayEvent::KeySelect;
    default:
      return TrayEvent::Other;
  }
}

int showTrayMenu(HWND window, std::span<const TrayMenuItem> items, const MenuChooser& choose) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return 0;
  for (const TrayMenuItem& item : items) {
    if (item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // A menu takes "&" as the mnemonic prefix; the table means an ampersand.
    std::wstring text = platform::win::wideOf(item.text);
    // "A&B" becomes "A&&B". The search resumes two units on, past both ampersands; one unit on it
    // would find the inserted pair again and never end.
    for (size_t at = text.find(L'&'); at != std::wstring::npos; at = text.find(L'&', at + 2)) {
      text.insert(at, 1, L'&');
    }
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), text.c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  // Without being the foreground window the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window);
  // An empty chooser counts as no choice, and the menu is still destroyed below.
  const int chosen = choose ? choose(window, menu, at) : 0;
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  return chosen;
}

}  // namespace pelicove::ui
