// Detached threads that may still use the record's parts: stream threads, pairing watches, session
// creation, the delayed ledger flush and the window's background work. They are counted so that an
// orderly end (and a test) can wait for them before the record goes away.
#pragma once

#include <chrono>
#include <functional>

#include "base/mutex.h"

namespace pelicove {

class StreamThreads {
 public:
  void started() EXCLUDES(mu_);
  void ended() EXCLUDES(mu_);
  // Runs work on a detached thread counted from now until it returns. False, with work never
  // run and a log line, when the system refuses the thread; the caller undoes what it claimed.
  bool spawn(std::function<void()> work);
  // True when none runs, at once or within the timeout.
  bool waitIdle(std::chrono::milliseconds timeout) EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar idle_;
  int running_ GUARDED_BY(mu_) = 0;
};

}  // namespace pelicove
