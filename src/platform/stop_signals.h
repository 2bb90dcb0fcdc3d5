// The requests to end the process that come from outside it (Ctrl+C, the service manager): on
// Linux SIGINT and SIGTERM; on Windows the console's Ctrl+C, Ctrl+Break, closing, logoff and
// shutdown, where for the last three the system ends the process a few seconds later, so the
// ordinary end has that long. They end the receiver as an ordinary end, never as an explicit
// exit. Besides them, the one signal the process ignores: a write to a closed pipe or socket.
#pragma once

namespace pelicove::platform {

// Keeps the stop requests from interrupting any thread; called before the first thread starts, so
// every later thread inherits it and only waitForStopRequest() sees them. On Windows it installs
// the console's handler, which runs on a thread of its own and interrupts none.
void holdStopRequests();
// Blocks until a stop request arrives; false when waiting is impossible.
bool waitForStopRequest();
// A write to a peer that went away (a closed terminal or journal pipe, a TLS connection the
// library writes to) fails with an error instead of ending the process. Process-wide; called
// before the first thread starts. Children get default handling back (platform/child_process.h).
// Nothing to do on Windows, which has no such signal: the write fails already.
void ignoreBrokenPipes();

}  // namespace pelicove::platform
