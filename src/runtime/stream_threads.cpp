/*
 * Counts detached threads instead of keeping their handles; the end that brings the count to zero
 * wakes those in waitIdle.
 */
#include "runtime/stream_threads.h"

#include "base/log.h"
#include "base/threads.h"

namespace pelicove {

void StreamThreads::started() {
  MutexLock lock(mu_);
  ++running_;
}

void StreamThreads::ended() {
  MutexLock lock(mu_);
  if (--running_ == 0) idle_.notifyAll();
}

bool StreamThreads::spawn(std::function<void()> work) {
  // Counted before the thread exists, so a waitIdle right after spawn cannot see zero while the
  // work has yet to begin.
  started();
  auto thread = startThread([this, work = std::move(work)] {
    work();
    ended();
  });
  if (!thread) {
    ended();
    logf("background work refused: %s", thread.error().c_str());
    return false;
  }
  thread->detach();
  return true;
}

bool StreamThreads::waitIdle(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  while (running_ != 0) {
    // The count is read again after a timeout, as the last thread may have ended just then.
    if (!idle_.waitUntil(mu_, until) && running_ != 0) return false;
  }
  return true;
}

}  // namespace pelicove
