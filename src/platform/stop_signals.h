// The requests to end the process that come from outside it (Ctrl+C, the service manager): on
// Linux SIGINT and SIGTERM. They end the receiver as an ordinary end, never as an explicit exit.
// Besides them, the one signal the process ignores: a write to a closed pipe or socket.
#pragma once

namespace pelicove::platform {

// Keeps the stop requests from interrupting any thread; called before the first thread starts, so
// every later thread inherits it and only waitForStopRequest() sees them.
void holdStopRequests();
// Blocks until a stop request arrives; false when waiting is impossible.
bool waitForStopRequest();
// A write to a peer that went away (a closed terminal or journal pipe, a TLS connection the
// library writes to) fails with an error instead of ending the process. Process-wide; called
// before the first thread starts. Children get default handling back (platform/child_process.h).
void ignoreBrokenPipes();

}  // namespace pelicove::platform
