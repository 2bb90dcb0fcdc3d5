// The requests to end the process that come from outside it (Ctrl+C, the service manager): on
// Linux SIGINT and SIGTERM. They end the receiver as an ordinary end, never as an explicit exit.
#pragma once

namespace pelicove::platform {

// Keeps the stop requests from interrupting any thread; called before the first thread starts, so
// every later thread inherits it and only waitForStopRequest() sees them.
void holdStopRequests();
// Blocks until a stop request arrives; false when waiting is impossible.
bool waitForStopRequest();

}  // namespace pelicove::platform
