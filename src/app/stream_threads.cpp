/*
 * Counts detached threads so that waitIdle can wait for them: spawn counts a thread before it
 * exists, so a wait begun right after cannot miss it.
 */
#include "app/stream_threads.h"

#include <thread>

namespace pelicove {

void StreamThreads::started() {
  MutexLock lock(mu_);
  ++running_;
}

void StreamThreads::ended() {
  MutexLock lock(mu_);
  if (--running_ == 0) idle_.notifyAll();
}

void StreamThreads::spawn(std::function<void()> work) {
  started();
  std::thread([this, work = std::move(work)] {
    work();
    ended();
  }).detach();
}

bool StreamThreads::waitIdle(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  while (running_ != 0) {
    // A timeout that coincides with the last thread's end still counts as idle.
    if (!idle_.waitUntil(mu_, until) && running_ != 0) return false;
  }
  return true;
}

}  // namespace pelicove
