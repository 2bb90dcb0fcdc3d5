// Ctrl+C, Ctrl+Break, the console's closing, logoff and shutdown arrive as console control
// events, each on a thread the system starts for the handler.
#include "platform/stop_signals.h"

#include <windows.h>

namespace pelicove::platform {
namespace {

// Manual reset: once asked to stop, the process stays asked.
HANDLE stopRequested = nullptr;

// For these the system ends the process as soon as the handler returns, so the handler waits
// for the ordinary end to get there first (the system's own allowance is about five seconds).
constexpr DWORD kEndingGraceMs = 4500;

BOOL WINAPI onControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopRequested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopRequested);
      Sleep(kEndingGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void holdStopRequests() {
  if (stopRequested != nullptr) return;
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopRequested != nullptr) SetConsoleCtrlHandler(onControl, TRUE);
}

// Windows has no SIGPIPE: a write to a closed pipe or socket already fails with an error.
void ignoreBrokenPipes() {}

bool waitForStopRequest() {
  return stopRequested != nullptr && WaitForSingleObject(stopRequested, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace pelicove::platform
