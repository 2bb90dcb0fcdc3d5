// One timer thread per App for its short delayed actions (task ends, "Auto Backup complete") and
// the sleeps of its background loops. Stopping it wakes every sleeper at once and drops what is
// still pending, so nothing delayed ever runs against a destroyed App.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace pelicove {

class DelayedActions {
 public:
  DelayedActions() = default;
  ~DelayedActions();
  DelayedActions(const DelayedActions&) = delete;
  DelayedActions& operator=(const DelayedActions&) = delete;

  // Runs action on the timer thread once delay has passed; nothing after stop(). The action runs
  // without this object's lock, so it may take App::mu; the caller may hold App::mu.
  void after(std::chrono::milliseconds delay, std::function<void()> action);
  // Sleeps for the time or until stop(); false once stopped.
  bool sleepFor(std::chrono::milliseconds time);
  // Drops pending actions, waits for a running one and joins the thread. Idempotent; never
  // called from an action.
  void stop();
  // Waits until nothing is pending or running; true if so within the timeout.
  bool waitIdle(std::chrono::milliseconds timeout);
  size_t pending();

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> actions_;
  bool running_ = false;  // an action is being run
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace pelicove
