/*
 * Blocks SIGINT and SIGTERM so that one thread can collect them with sigwait, and ignores SIGPIPE.
 * Blocking must come before other threads start, because they inherit the mask of their creator.
 */
#include "platform/stop_signals.h"

#include <signal.h>

namespace pelicove::platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void holdStopRequests() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ignoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool waitForStopRequest() {
  const sigset_t set = stopSignals();
  int sig = 0;
  return sigwait(&set, &sig) == 0;
}

}  // namespace pelicove::platform
