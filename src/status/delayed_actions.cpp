/*
 * Runs delayed actions in order of their due time on one thread. Callers and that thread share a
 * mutex and a condition variable: a new action or a stop wakes the thread to look at the queue
 * again, while sleepFor and waitIdle wait on the same variable for their own conditions.
 */
#include "status/delayed_actions.h"

namespace pelicove {

DelayedActions::~DelayedActions() {
  stop();
}

void DelayedActions::after(std::chrono::milliseconds delay, std::function<void()> action) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  actions_.emplace(Clock::now() + delay, std::move(action));
  // Started on first use: most Apps in tests never delay anything.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

bool DelayedActions::sleepFor(std::chrono::milliseconds time) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, time, [this] { return stopped_; });
}

void DelayedActions::stop() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    actions_.clear();
    // Moved out under the lock, so a second stop finds nothing to join. The join itself is
    // unlocked because run needs the mutex to finish.
    t = std::move(thread_);
    cv_.notify_all();
  }
  if (t.joinable()) t.join();
}

bool DelayedActions::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return actions_.empty() && !running_; });
}

size_t DelayedActions::pending() {
  std::lock_guard lock(mu_);
  return actions_.size();
}

void DelayedActions::run() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    if (actions_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = actions_.begin();
    // A copy: the wait releases the lock, and the node may be erased meanwhile.
    const auto due = first->first;
    if (Clock::now() < due) {
      // An earlier action may be added during the wait, so the queue is read afresh afterwards.
      cv_.wait_until(lock, due);
      continue;
    }
    auto action = std::move(first->second);
    actions_.erase(first);
    // Keeps waitIdle waiting while the queue is empty but its last action still runs.
    running_ = true;
    lock.unlock();
    action();
    lock.lock();
    running_ = false;
    cv_.notify_all();
  }
}

}  // namespace pelicove
