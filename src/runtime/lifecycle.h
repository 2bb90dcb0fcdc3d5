// The receiver's run state that every loop and handshake consults: whether it is shutting down,
// and whether automatic transfers are held back until a fresh manual pairing. Its lock is a leaf:
// nothing else is taken while it is held, so any part may ask it under its own lock.
#pragma once

#include <chrono>

#include "base/mutex.h"

namespace pelicove {

class Lifecycle {
 public:
  // Sets shutting down and wakes every loop sleeping in sleepUnlessShuttingDown.
  void markShuttingDown() EXCLUDES(mu_);
  bool shuttingDown() const EXCLUDES(mu_);
  // Sleeps for the time, or less when the receiver starts shutting down; false once it is.
  bool sleepUnlessShuttingDown(std::chrono::milliseconds time) EXCLUDES(mu_);

  bool autoResumeBlocked() const EXCLUDES(mu_);
  // Returns the previous value.
  bool setAutoResumeBlocked(bool blocked) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool shuttingDown_ GUARDED_BY(mu_) = false;
  bool autoResumeBlocked_ GUARDED_BY(mu_) = false;
};

}  // namespace pelicove
