#include "runtime/delayed_actions.h"

#include "base/threads.h"

namespace pelicove {

DelayedActions::~DelayedActions() {
  stop();
}

void DelayedActions::after(std::chrono::milliseconds delay, std::function<void()> action) {
  MutexLock lock(mu_);
  if (stopped_) return;
  actions_.emplace(Clock::now() + delay, std::move(action));
  // Started on first use: most Apps in tests never delay anything. A start the system refuses
  // leaves the action queued for the next call to start the thread.
  if (!thread_.joinable()) {
    if (auto started = startThread([this] { run(); })) thread_ = std::move(*started);
  }
  cv_.notifyAll();
}

bool DelayedActions::sleepFor(std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  MutexLock lock(mu_);
  while (!stopped_) {
    if (!cv_.waitUntil(mu_, until)) return !stopped_;
  }
  return false;
}

void DelayedActions::stop() {
  std::thread t;
  {
    MutexLock lock(mu_);
    stopped_ = true;
    actions_.clear();
    t = std::move(thread_);
    cv_.notifyAll();
  }
  if (t.joinable()) t.join();
}

bool DelayedActions::waitIdle(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  MutexLock lock(mu_);
  while (!actions_.empty() || running_) {
    if (!cv_.waitUntil(mu_, until)) return actions_.empty() && !running_;
  }
  return true;
}

size_t DelayedActions::pending() {
  MutexLock lock(mu_);
  return actions_.size();
}

void DelayedActions::run() {
  MutexLock lock(mu_);
  while (!stopped_) {
    if (actions_.empty()) {
      cv_.wait(mu_);
      continue;
    }
    auto first = actions_.begin();
    // A copy: the wait releases the lock, and the node may be erased meanwhile.
    const auto due = first->first;
    if (Clock::now() < due) {
      cv_.waitUntil(mu_, due);
      continue;
    }
    auto action = std::move(first->second);
    actions_.erase(first);
    running_ = true;
    lock.unlock();
    action();
    lock.lock();
    running_ = false;
    cv_.notifyAll();
  }
}

}  // namespace pelicove
