// Reads and opens a stream's records, on the serving thread in turn or, while a large file's
// chunks arrive, on a thread of its own a few records ahead of the thread that handles them,
// checking each chunk's own hash on the way: the network, the decryption and the disk then work
// at once. Small files cost no hand-over between threads. Only for connections that take a
// reader and a writer on two threads (plain TCP).
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/conn.h"
#include "wire/receive_context.h"
#include "wire/records.h"

namespace pelicove {

struct ReadAheadItem {
  enum class End { none, read, open } end = End::none;
  std::string error;  // why reading ended
  InPlaceRecord record;
  ChunkHashCheck chunkHash = ChunkHashCheck::notChecked;
};

class RecordReadAhead {
 public:
  // Records read ahead and not yet taken; with 256 KiB records about 1 MiB a stream.
  static constexpr size_t kDepth = 4;

  // The connection's write deadline stays the caller's to set.
  RecordReadAhead(platform::ConnPtr conn, cryptoState& crypto);
  // Closes the connection, so that the reading thread stops, and waits for it.
  ~RecordReadAhead();
  RecordReadAhead(const RecordReadAhead&) = delete;
  RecordReadAhead& operator=(const RecordReadAhead&) = delete;

  // The next record in order, or how reading ended. A peer that sends nothing for idle ends
  // reading with an i/o timeout, as a read deadline does.
  ReadAheadItem next(std::chrono::seconds idle) EXCLUDES(mu_);
  // Reads ahead on the other thread from now on, up to and including the next record that is not
  // a file-data chunk.
  void readChunksAhead() EXCLUDES(mu_);
  // Gives a handled record's memory back for a later record.
  void recycle(InPlaceRecord&& record) EXCLUDES(mu_);

 private:
  void readLoop() EXCLUDES(mu_);
  ReadAheadItem readOne() EXCLUDES(mu_);

  const platform::ConnPtr conn_;
  cryptoState& crypto_;
  Mutex mu_;
  CondVar changed_;
  std::deque<ReadAheadItem> queue_ GUARDED_BY(mu_);
  std::vector<Bytes> spare_ GUARDED_BY(mu_);  // memory of handled records
  bool readingAhead_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;  // the reading thread met the stream's end
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread reader_;
};

}  // namespace pelicove
