// The Qt 6 front end: the main window and the notification-area icon, with the event loop on the
// calling thread (the start-up thread). Free of Qt types, so the entry point needs no Qt headers.
#pragma once

#include <string>

#include "app/app.h"
#include "app/front_ends.h"

namespace pelicove {

// Whether a Qt window can start here. A QApplication that cannot reach its display ends the
// process, so the platform is probed first: QT_QPA_PLATFORM when set (an X11 or Wayland choice is
// probed, any other is trusted), else a Wayland compositor when Qt's Wayland plugin is installed,
// else the X server of DISPLAY. The answer is kept for runQtUI.
bool qtWindowCanStart();
// The platform runQtUI starts on ("xcb", "wayland", or QT_QPA_PLATFORM's); "" before
// qtWindowCanStart() or when none can start.
std::string qtWindowPlatform();

// Runs the window until a stop request (an ordinary end), the explicit exit, or the loop's end
// otherwise; returns the loop's exit code. Call once, on the start-up thread, after
// qtWindowCanStart() answered true. On return the record no longer posts to the window (repaints,
// the critical update, another start's show request) and the window is gone; posts still under
// way from other threads do nothing.
int runQtUI(App& a);

}  // namespace pelicove
