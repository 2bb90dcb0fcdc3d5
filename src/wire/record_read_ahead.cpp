#include "wire/record_read_ahead.h"

#include "base/threads.h"
#include "wire/chunk.h"
#include "wire/messages.h"

namespace pelicove {

RecordReadAhead::RecordReadAhead(platform::ConnPtr conn, cryptoState& crypto)
    : conn_(std::move(conn)), crypto_(crypto) {
  // Without a thread of its own (the system refused one) the serving thread reads every record.
  if (auto started = startThread([this] { readLoop(); })) reader_ = std::move(*started);
}

RecordReadAhead::~RecordReadAhead() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.notifyAll();
  conn_->close();
  if (reader_.joinable()) reader_.join();
}

// Only one thread reads at a time (the serving thread only while nothing is read ahead), and mu_
// orders the hand-overs.
ReadAheadItem RecordReadAhead::readOne() {
  ReadAheadItem item;
  {
    MutexLock lock(mu_);
    if (!spare_.empty()) {
      item.record.envelope = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (auto st = readWireEnvelopeInto(*conn_, item.record.envelope); !st) {
    item.end = ReadAheadItem::End::read;
    item.error = st.error();
    item.record = {};
    return item;
  }
  if (auto st = openEnvelopeInPlace(*crypto_.recv, crypto_.sessionID, item.record); !st) {
    item.end = ReadAheadItem::End::open;
    item.error = st.error();
    item.record = {};
  }
  return item;
}

void RecordReadAhead::recycle(InPlaceRecord&& record) {
  MutexLock lock(mu_);
  // Enough for every record that can be in flight at once.
  if (spare_.size() <= kDepth) spare_.push_back(std::move(record.envelope));
}

ReadAheadItem RecordReadAhead::next(std::chrono::seconds idle) {
  const auto until = std::chrono::steady_clock::now() + idle;
  {
    MutexLock lock(mu_);
    while (queue_.empty() && readingAhead_) {
      if (!changed_.waitUntil(mu_, until) && queue_.empty())
        return ReadAheadItem{ReadAheadItem::End::read, platform::kTimeout, {}, {}};
    }
    if (!queue_.empty()) {
      // The end stays in place for any later call.
      if (queue_.front().end != ReadAheadItem::End::none)
        return ReadAheadItem{queue_.front().end, queue_.front().error, {}, {}};
      ReadAheadItem item = std::move(queue_.front());
      queue_.pop_front();
      changed_.notifyAll();
      return item;
    }
  }
  // Nothing is read ahead: this thread reads, and only it touches the connection's reading side.
  conn_->setReadDeadline(platform::SteadyClock::now() + idle);
  return readOne();
}

void RecordReadAhead::readChunksAhead() {
  if (!reader_.joinable()) return;
  conn_->setReadDeadline(std::nullopt);
  {
    MutexLock lock(mu_);
    if (ended_ || readingAhead_) return;
    readingAhead_ = true;
  }
  changed_.notifyAll();
}

void RecordReadAhead::readLoop() {
  for (;;) {
    {
      MutexLock lock(mu_);
      while (!readingAhead_ && !stopping_) changed_.wait(mu_);
      if (stopping_) return;
    }
    ReadAheadItem item = readOne();
    if (item.end == ReadAheadItem::End::none && item.record.type == kKindChunk) {
      // A chunk that does not decode is left for the handler to refuse with its own reason.
      if (auto chunk = decodeChunk(item.record.payload()))
        item.chunkHash =
            chunkHashMatches(*chunk) ? ChunkHashCheck::matches : ChunkHashCheck::differs;
    }
    MutexLock lock(mu_);
    // The end always finds room, so that the handler learns of it.
    while (!stopping_ && item.end == ReadAheadItem::End::none && queue_.size() >= kDepth)
      changed_.wait(mu_);
    if (stopping_) return;
    // Past this record the serving thread reads again, once it has taken what is queued.
    if (item.end != ReadAheadItem::End::none) ended_ = true;
    if (ended_ || item.record.type != kKindChunk) readingAhead_ = false;
    queue_.push_back(std::move(item));
    changed_.notifyAll();
  }
}

}  // namespace pelicove
