/*
 * Two flags share one mutex, but only shutdown has sleepers to wake, so changing the hold notifies
 * nobody.
 */
#include "runtime/lifecycle.h"

namespace pelicove {

void Lifecycle::markShuttingDown() {
  MutexLock lock(mu_);
  shuttingDown_ = true;
  cv_.notifyAll();
}

bool Lifecycle::shuttingDown() const {
  MutexLock lock(mu_);
  return shuttingDown_;
}

bool Lifecycle::sleepUnlessShuttingDown(std::chrono::milliseconds time) {
  // A fixed deadline keeps a spurious wakeup from stretching the sleep: the loop waits again only
  // for what is left.
  const auto until = std::chrono::steady_clock::now() + time;
  MutexLock lock(mu_);
  while (!shuttingDown_ && std::chrono::steady_clock::now() < until) cv_.waitUntil(mu_, until);
  return !shuttingDown_;
}

bool Lifecycle::autoResumeBlocked() const {
  MutexLock lock(mu_);
  return autoResumeBlocked_;
}

bool Lifecycle::setAutoResumeBlocked(bool blocked) {
  MutexLock lock(mu_);
  const bool was = autoResumeBlocked_;
  autoResumeBlocked_ = blocked;
  return was;
}

}  // namespace pelicove
