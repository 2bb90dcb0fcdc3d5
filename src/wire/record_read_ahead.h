// Reads and opens a stream's records on a thread of its own, a few records ahead of the thread
// that handles them, and checks each file-data chunk's own hash on the way: the network, the
// decryption and the disk work at once. Only for connections that take a reader and a writer on
// two threads (plain TCP).
#pragma once

#include <deque>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "platform/conn.h"
#include "wire/receive_context.h"
#include "wire/records.h"

namespace pelicove {

struct ReadAheadItem {
  enum class End { none, read, open } end = End::none;
  std::string error;  // why reading ended
  OpenedRecord record;
  ChunkHashCheck chunkHash = ChunkHashCheck::notChecked;
};

class RecordReadAhead {
 public:
  // Records read ahead and not yet taken; with 256 KiB records about 1 MiB a stream.
  static constexpr size_t kDepth = 4;

  // Starts reading at once. The connection's deadlines stay the caller's to set.
  RecordReadAhead(platform::ConnPtr conn, cryptoState& crypto);
  // Closes the connection, so that the reading thread stops, and waits for it.
  ~RecordReadAhead();
  RecordReadAhead(const RecordReadAhead&) = delete;
  RecordReadAhead& operator=(const RecordReadAhead&) = delete;

  // The next record in order, or how reading ended (repeated from then on).
  ReadAheadItem next() EXCLUDES(mu_);

 private:
  void readLoop() EXCLUDES(mu_);
  // False once the reader is told to stop.
  bool put(ReadAheadItem item) EXCLUDES(mu_);

  const platform::ConnPtr conn_;
  cryptoState& crypto_;
  Mutex mu_;
  CondVar changed_;
  std::deque<ReadAheadItem> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread reader_;
};

}  // namespace pelicove
