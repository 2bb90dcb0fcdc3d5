// The Win32 window as the entry point's window front end.
#pragma once

namespace pelicove {

class App;

// Whether the process runs in an interactive window station, where a window can be shown.
bool win32WindowCanStart();

// Creates the window and its notification-area icon, runs the message loop on the calling thread
// until the window is destroyed (the explicit exit) or a stop request arrives, and returns the
// loop's exit code; 1 when the window cannot be created. On return the record no longer posts to
// the window and the window is gone.
int runNativeUI(App& a);

}  // namespace pelicove
