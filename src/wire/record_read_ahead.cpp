#include "wire/record_read_ahead.h"

#include "receive/chunk.h"
#include "receive/messages.h"

namespace pelicove {

RecordReadAhead::RecordReadAhead(platform::ConnPtr conn, cryptoState& crypto)
    : conn_(std::move(conn)), crypto_(crypto) {
  reader_ = std::thread([this] { readLoop(); });
}

RecordReadAhead::~RecordReadAhead() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.notifyAll();
  conn_->close();
  reader_.join();
}

ReadAheadItem RecordReadAhead::next() {
  MutexLock lock(mu_);
  while (queue_.empty()) changed_.wait(mu_);
  // The end stays in place for any later call.
  if (queue_.front().end != ReadAheadItem::End::none)
    return ReadAheadItem{queue_.front().end, queue_.front().error, {}, {}};
  ReadAheadItem item = std::move(queue_.front());
  queue_.pop_front();
  changed_.notifyAll();
  return item;
}

bool RecordReadAhead::put(ReadAheadItem item) {
  MutexLock lock(mu_);
  // The end always finds room, so that the handler learns of it.
  while (!stopping_ && item.end == ReadAheadItem::End::none && queue_.size() >= kDepth)
    changed_.wait(mu_);
  if (stopping_) return false;
  const bool more = item.end == ReadAheadItem::End::none;
  queue_.push_back(std::move(item));
  changed_.notifyAll();
  return more;
}

void RecordReadAhead::readLoop() {
  for (;;) {
    ReadAheadItem item;
    auto envelope = readWireEnvelope(*conn_);
    if (!envelope) {
      item.end = ReadAheadItem::End::read;
      item.error = envelope.error();
      put(std::move(item));
      return;
    }
    auto record = openEnvelope(*crypto_.recv, crypto_.sessionID, *envelope);
    if (!record) {
      item.end = ReadAheadItem::End::open;
      item.error = record.error();
      put(std::move(item));
      return;
    }
    if (record->type == kKindChunk) {
      // A chunk that does not decode is left for the handler to refuse with its own reason.
      if (auto chunk = decodeChunk(record->payload))
        item.chunkHash =
            chunkHashMatches(*chunk) ? ChunkHashCheck::matches : ChunkHashCheck::differs;
    }
    item.record = std::move(*record);
    if (!put(std::move(item))) return;
  }
}

}  // namespace pelicove
