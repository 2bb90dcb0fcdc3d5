// One timer thread per record for its short delayed actions (task ends, "Auto Backup complete") and
// the sleeps of its background loops. Stopping it wakes every sleeper at once and drops what is
// still pending, so nothing delayed ever runs against a destroyed record.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "base/mutex.h"

namespace pelicove {

class DelayedActions {
 public:
  DelayedActions() = default;
  ~DelayedActions();
  DelayedActions(const DelayedActions&) = delete;
  DelayedActions& operator=(const DelayedActions&) = delete;

  // Runs action on the timer thread once delay has passed; nothing after stop(). The action runs
  // without this object's lock, so it may take a part's lock; the caller may hold one.
  void after(std::chrono::milliseconds delay, std::function<void()> action) EXCLUDES(mu_);
  // Sleeps for the time or until stop(); false once stopped.
  bool sleepFor(std::chrono::milliseconds time) EXCLUDES(mu_);
  // Drops pending actions, waits for a running one and joins the thread. Idempotent; never
  // called from an action.
  void stop() EXCLUDES(mu_);
  // Waits until nothing is pending or running; true if so within the timeout.
  bool waitIdle(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  size_t pending() EXCLUDES(mu_);

 private:
  using Clock = std::chrono::steady_clock;
  void run() EXCLUDES(mu_);

  Mutex mu_;
  CondVar cv_;
  std::multimap<Clock::time_point, std::function<void()>> actions_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;  // an action is being run
  bool stopped_ GUARDED_BY(mu_) = false;
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace pelicove
