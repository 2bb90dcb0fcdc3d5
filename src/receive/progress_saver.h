// Saves a stream's transfer state on a thread of its own while the stream's thread receives on.
// A save flushes the state file and its folder to disk, which takes milliseconds while a large
// file is being written back; on the receiving thread every one of them stalled the stream.
// Only the newest waiting save is written: each holds the whole state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "base/result.h"

namespace pelicove {

class ProgressSaver {
 public:
  // write saves a transfer's encoded state (TransferStore::saveText); called on the saver's
  // thread, one save at a time.
  using Writer = std::function<Status(const std::string& transferID, std::string_view text)>;
  explicit ProgressSaver(Writer write) : write_(std::move(write)) {}
  ~ProgressSaver();  // stops
  ProgressSaver(const ProgressSaver&) = delete;
  ProgressSaver& operator=(const ProgressSaver&) = delete;

  // Saves text as the transfer's state soon; failures are ignored, as the next save repeats it.
  void saveLater(const std::string& transferID, std::string text);
  // Returns once every save asked for is written, so that whatever the stream saves or reads
  // next comes after them.
  void settle();
  // Waits for a save being written and drops one still waiting: a stream that ends may have
  // lost its transfer to another stream, whose state it must not overwrite.
  void stop();

 private:
  struct Save {
    std::string transferID;
    std::string text;
  };
  void writeLoop();

  const Writer write_;
  Mutex mu_;
  CondVar changed_;
  std::optional<Save> waiting_ GUARDED_BY(mu_);
  bool writing_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // started by the first save; only the stream's thread touches it
};

}  // namespace pelicove
