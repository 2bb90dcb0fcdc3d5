// The terminal of a program that may start without one: on Windows pelicove.exe is a GUI
// program, so a shortcut opens no console window, and a start from a console has to join it.
#pragma once

#include <string_view>

namespace pelicove::platform {

// True where the program starts without a console of its own (Windows): a complaint about its
// command line would be seen by nobody.
bool startsWithoutConsole();

// Joins the console of the process that started this one, if it has one, for the standard
// streams of the C and C++ runtimes that lead nowhere yet. Streams the parent handed over (a
// pipe, a file) are kept. Safe to call more than once; nothing to do on Linux, where the
// terminal is inherited.
void useParentConsole();

// Shows a program's answer (help, version): on standard output when it leads somewhere, else,
// on Windows, in a message box titled title. On Linux always standard output.
void showText(std::string_view title, std::string_view text);

}  // namespace pelicove::platform
