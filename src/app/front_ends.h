// The front ends the entry point chooses from. Each is built as a library of its own over the
// core (src/ui/), so the root names them here instead of including them.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace pelicove {

class App;

// The system's window with its notification-area icon (Qt on Linux): whether a display it can use
// is reachable, and its event loop, which returns when the window ends. A build without a window
// answers false.
bool windowCanStart();
int runWindowUI(App& a);

// The terminal front end; returns after a stop request or the "exit" command.
void runTerminalUI(App& a, std::istream& in, std::ostream& out);
// The terminal's commands, one a line, for the usage text.
std::string terminalCommandsHelp();

}  // namespace pelicove
