#include "ui/qt/qt_front_end.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "firewall/firewall_rule.h"
#include "platform/stop_signals.h"
#include "ui/app_icon.h"
#include "ui/qt/main_window.h"

namespace pelicove {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool pluginInstalled(const char* file) {
  const QString path = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms/") + QString::fromUtf8(file);
  struct stat st {};
  return ::stat(path.toLocal8Bit().constData(), &st) == 0;
}

// Connects to the X server of DISPLAY (and XAUTHORITY) through libxcb, as Qt's xcb plugin
// would, without linking libxcb: it comes with the plugin.
bool xServerReachable() {
  if (environment("DISPLAY").empty() || !pluginInstalled("libqxcb.so")) return false;
  void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool ok = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    void* c = connect(nullptr, nullptr);
    ok = c != nullptr && hasError(c) == 0;
    if (c != nullptr) disconnect(c);  // also frees a connection in the error state
  }
  ::dlclose(xcb);
  return ok;
}

// The compositor's socket is there and Qt has the plugin to speak to it.
bool waylandReachable() {
  const std::string display = environment("WAYLAND_DISPLAY");
  if (display.empty() || !pluginInstalled("libqwayland-generic.so")) return false;
  std::string socket = display;
  if (socket.front() != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    socket = runtime + "/" + display;
  }
  struct stat st {};
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string probePlatform() {
  const std::string chosen = environment("QT_QPA_PLATFORM");
  if (!chosen.empty()) {
    // The first of a fallback list is what Qt tries first; the others are not probed.
    const std::string first = chosen.substr(0, chosen.find_first_of(";:"));
    if (first == "xcb") return xServerReachable() ? chosen : std::string();
    if (first.starts_with("wayland")) return waylandReachable() ? chosen : std::string();
    return chosen;
  }
  // As a desktop session would pick: its Wayland compositor when Qt can use it, else X11
  // (XWayland included).
  const bool waylandSession = environment("XDG_SESSION_TYPE") == "wayland";
  if (waylandSession && waylandReachable()) return "wayland";
  if (xServerReachable()) return "xcb";
  if (waylandReachable()) return "wayland";
  return {};
}

std::string& probedPlatform() {
  static std::string platform;
  return platform;
}

// The QApplication's command line, alive as long as the application object.
struct Arguments {
  explicit Arguments(const std::string& platform) {
    strings = {"pelicove"};
    // A platform named on the command line is taken as it is, whatever the session type says.
    if (!platform.empty() && environment("QT_QPA_PLATFORM").empty()) {
      strings.push_back("-platform");
      strings.push_back(platform);
    }
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(strings.size());
  }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  int argc = 0;
};

}  // namespace

bool qtWindowCanStart() {
  probedPlatform() = probePlatform();
  return !probedPlatform().empty();
}

std::string qtWindowPlatform() {
  return probedPlatform();
}

// The entry point's window on Linux.
bool windowCanStart() {
  return qtWindowCanStart();
}

int runWindowUI(App& a) {
  return runQtUI(a);
}

int runQtUI(App& a) {
  static Arguments args(probedPlatform());  // outlives the application object below
  QApplication qapp(args.argc, args.pointers.data());
  QApplication::setApplicationName(QString::fromUtf8(ui::kWindowTitle));
  QApplication::setApplicationVersion(QStringLiteral(PELICOVE_VERSION));
  // Wayland compositors find the menu entry and its icon by this name (packaging/desktop/).
  QGuiApplication::setDesktopFileName(QStringLiteral("com.pelicove.Pelicove"));
  // The notification-area icon keeps the program running while the window is hidden.
  QApplication::setQuitOnLastWindowClosed(false);
  const QIcon icon = ui::appIconFromDrawing();
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
  logf("window front end on the Qt platform \"%s\"",
       QGuiApplication::platformName().toUtf8().constData());

  auto loop = std::make_shared<ui::PostBox>(&qapp);
  QPointer<ui::MainWindow> window = new ui::MainWindow(&a);
  window->attachToApp();
  window->logic().addTrayIcon();  // writes "pelicove.ico" anew and loads it
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    (void)ui::writeAppIconFile(a.dataDir);  // written at every start, icon shown or not
    logLine("the desktop has no notification area: closing the window minimises it");
  }
  window->show();

  (void)a.streamThreads.spawn([&a] { checkFirewallRuleForUI(a.firewallAccess); });
  // A stop request (SIGINT, SIGTERM) ends the loop: the ordinary end. The thread touches only the
  // post box, which is closed before the application object goes.
  std::thread([loop] {
    if (!platform::waitForStopRequest()) return;
    // exit(), not quit(): Qt 6's quit() first asks every window to close, which this window
    // refuses (it hides or minimises instead).
    loop->post([] { QCoreApplication::exit(0); });
  }).detach();

  const int code = QApplication::exec();

  if (window) window->logic().detach();
  loop->close();
  delete window.data();  // nullptr when the window already went (destroyWindow)
  return code;
}

}  // namespace pelicove
