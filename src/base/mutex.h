// A mutex the thread-safety analysis understands, its scoped lock, and a condition variable that
// waits on it. Waits are written as loops around wait() so the analysis sees the lock held while
// the condition is read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace pelicove {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // For code that only reads data under the lock at a point where no other thread can exist
  // (start-up before the first thread, a destructor after the last): tells the analysis so.
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For a stretch inside the scope that must run without the lock (a callback, a slow call).
  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

class CondVar {
 public:
  // Releases mu while waiting and holds it again on return, like std::condition_variable.
  void wait(Mutex& mu) REQUIRES(mu) { cv_.wait(mu); }
  // False when the time ran out.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> when) REQUIRES(mu) {
    return cv_.wait_until(mu, when) == std::cv_status::no_timeout;
  }
  template <class Rep, class Period>
  bool waitFor(Mutex& mu, std::chrono::duration<Rep, Period> time) REQUIRES(mu) {
    return cv_.wait_for(mu, time) == std::cv_status::no_timeout;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace pelicove
