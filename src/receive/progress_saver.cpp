/*
 * Writes transfer states on a background thread, started by the first save. One waiting slot holds
 * the newest text, so a save that arrives before the writer takes the last one replaces it. The
 * mutex guards the slot and both flags, and the condition wakes the writer for work and settle()
 * when it is done.
 */
#include "receive/progress_saver.h"

#include <optional>

#include "base/threads.h"

namespace pelicove {

ProgressSaver::~ProgressSaver() {
  stop();
}

void ProgressSaver::stop() {
  if (!thread_.joinable()) return;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    // A save not yet begun is dropped; one being written is finished before the join returns.
    waiting_.reset();
  }
  changed_.notifyAll();
  thread_.join();
  MutexLock lock(mu_);
  // Cleared so that a later saveLater can start a new thread.
  stopping_ = false;
}

void ProgressSaver::saveLater(const std::string& transferID, std::string text) {
  {
    MutexLock lock(mu_);
    waiting_ = Save{transferID, std::move(text)};
  }
  changed_.notifyAll();
  if (thread_.joinable()) return;
  auto started = startThread([this] { writeLoop(); });
  if (started) {
    thread_ = std::move(started).value();
    return;
  }
  // Refused a thread, the save is made here, as the stream's other saves are.
  std::optional<Save> save;
  {
    MutexLock lock(mu_);
    save.swap(waiting_);
  }
  if (save) (void)write_(save->transferID, save->text);
}

void ProgressSaver::settle() {
  MutexLock lock(mu_);
  while (waiting_ || writing_) changed_.wait(mu_);
}

void ProgressSaver::writeLoop() {
  MutexLock lock(mu_);
  for (;;) {
    while (!waiting_ && !stopping_) changed_.wait(mu_);
    if (!waiting_) return;
    Save save = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    // Unlocked during the write, so saveLater can fill the slot meanwhile.
    lock.unlock();
    (void)write_(save.transferID, save.text);
    lock.lock();
    writing_ = false;
    changed_.notifyAll();
  }
}

}  // namespace pelicove
