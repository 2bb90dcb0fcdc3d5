#include "ui/win32/win32_front_end.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/front_ends.h"
#include "app/shutdown.h"
#include "base/log.h"
#include "firewall/firewall_rule.h"
#include "platform/stop_signals.h"
#include "platform/windows/wide.h"
#include "ui/win32/app_icons.h"
#include "ui/win32/main_window.h"

namespace pelicove {

bool win32WindowCanStart() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  if (GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) == FALSE) {
    return false;
  }
  // A service's station is invisible: nobody would see the window there.
  if ((flags.dwFlags & WSF_VISIBLE) == 0) return false;
  // A desktop without a display behind it (Wine without an X server) refuses every window.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

bool windowCanStart() {
  return win32WindowCanStart();
}

int runWindowUI(App& a) {
  return runNativeUI(a);
}

int runNativeUI(App& a) {
  // The program's manifest says so too; this covers a start without it. A second call fails.
  (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  ui::Win32WindowOptions options;
  options.trayIcon = ui::loadAppIcon(a.dataDir);
  options.largeIcon = ui::loadEmbeddedAppIcon(instance, 32);
  options.smallIcon = ui::loadEmbeddedAppIcon(instance, 16);
  // A GUI program hears of logoff and shutdown only here, not through the console's events.
  options.endSession = [&a] {
    logLine("the Windows session ends: ordinary end");
    ordinaryEnd(a, std::chrono::seconds(2));
    std::fflush(stdout);
    resetLogging();
    std::_Exit(0);
  };

  ui::MainWindow window(instance, &a, options);
  if (!window.created()) {
    logf("main window not created: %s", platform::win::windowsErrorText(GetLastError()).c_str());
    return 1;
  }
  window.attachToApp();
  window.logic().addTrayIcon();
  window.show();

  (void)a.streamThreads.spawn([&a] { checkFirewallRuleForUI(a.firewallAccess); });
  // A stop request (the console's Ctrl+C, closing, logoff) ends the loop on the window thread: the
  // ordinary end. The thread touches only the window's posts, closed when the window goes.
  std::thread([stop = window.poster(ui::kStopMessage)] {
    if (platform::waitForStopRequest()) stop();
  }).detach();

  const int code = ui::runMessageLoop();
  window.logic().detach();
  return code;
}

}  // namespace pelicove
