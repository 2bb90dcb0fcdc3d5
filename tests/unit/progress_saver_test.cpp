#include "receive/progress_saver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace pelicove {
namespace {

using namespace std::chrono_literals;

// A store whose writes wait at a gate, so a test can hold a save in the middle of being written.
class GatedStore {
 public:
  ProgressSaver::Writer writer() {
    return [this](const std::string& id, std::string_view text) {
      MutexLock lock(mu_);
      started_.push_back(id + ":" + std::string(text));
      changed_.notifyAll();
      while (!open_) changed_.wait(mu_);
      written_.push_back(started_.back());
      return Status{};
    };
  }
  void open() {
    {
      MutexLock lock(mu_);
      open_ = true;
    }
    changed_.notifyAll();
  }
  // Waits (up to 5 s) until n writes have begun.
  bool waitStarted(size_t n) {
    MutexLock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (started_.size() < n)
      if (!changed_.waitUntil(mu_, until) && started_.size() < n) return false;
    return true;
  }
  std::vector<std::string> written() {
    MutexLock lock(mu_);
    return written_;
  }

 private:
  Mutex mu_;
  CondVar changed_;
  bool open_ GUARDED_BY(mu_) = false;
  std::vector<std::string> started_ GUARDED_BY(mu_);
  std::vector<std::string> written_ GUARDED_BY(mu_);
};

TEST(ProgressSaver, WritesTheNewestWaitingSaveAfterTheOneBeingWritten) {
  GatedStore store;
  ProgressSaver saver(store.writer());
  saver.saveLater("t1", "1");
  ASSERT_TRUE(store.waitStarted(1));
  // Each save holds the whole state: the newest replaces any that waits.
  saver.saveLater("t1", "2");
  saver.saveLater("t1", "3");
  auto settled = std::async(std::launch::async, [&] { saver.settle(); });
  EXPECT_EQ(settled.wait_for(50ms), std::future_status::timeout);
  store.open();
  ASSERT_EQ(settled.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(store.written(), (std::vector<std::string>{"t1:1", "t1:3"}));
}

TEST(ProgressSaver, StoppingFinishesTheSaveBeingWrittenAndDropsTheOneWaiting) {
  GatedStore store;
  ProgressSaver saver(store.writer());
  saver.saveLater("t1", "1");
  ASSERT_TRUE(store.waitStarted(1));
  saver.saveLater("t1", "2");
  // The gate opens only once the saver is stopping, which waits for the save being written.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    store.open();
  });
  saver.stop();
  opener.join();
  EXPECT_EQ(store.written(), (std::vector<std::string>{"t1:1"}));
  // A save asked for after that is written as before.
  saver.saveLater("t1", "3");
  saver.settle();
  EXPECT_EQ(store.written(), (std::vector<std::string>{"t1:1", "t1:3"}));
}

}  // namespace
}  // namespace pelicove
