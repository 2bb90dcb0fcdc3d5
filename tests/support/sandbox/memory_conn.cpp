/*
 * Serves queued bytes to a reader and collects what a writer sends, in two separate buffers behind
 * one mutex. Closing fails later reads and writes but leaves the collected bytes readable, so they
 * can still be inspected afterwards. The free function splits such a collection into its records.
 */
#include "memory_conn.h"

#include <algorithm>

namespace pelicove::testing {

MemoryConn::MemoryConn(Options o) : toRead_(o.serve.begin(), o.serve.end()), piece_(o.piece) {}

void MemoryConn::serve(ByteView bytes) {
  std::lock_guard lock(mu_);
  toRead_.insert(toRead_.end(), bytes.begin(), bytes.end());
}

Bytes MemoryConn::written() const {
  std::lock_guard lock(mu_);
  return written_;
}

void MemoryConn::clearWritten() {
  std::lock_guard lock(mu_);
  written_.clear();
}

Result<size_t> MemoryConn::readSome(std::span<uint8_t> buf) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(platform::kClosed);
  if (buf.empty()) return size_t{0};
  if (toRead_.empty()) return fail(platform::kEndOfStream);
  size_t n = std::min(buf.size(), toRead_.size());
  // With 10 bytes queued, a piece of 4 and a buffer of 8, reads give 4, 4 and 2, then the end of
  // the stream.
  if (piece_ > 0) n = std::min(n, piece_);
  std::copy_n(toRead_.begin(), n, buf.begin());
  toRead_.erase(toRead_.begin(), toRead_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

Status MemoryConn::writeAll(ByteView data) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(platform::kClosed);
  written_.insert(written_.end(), data.begin(), data.end());
  return {};
}

void MemoryConn::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool MemoryConn::isClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t forEachEnvelope(ByteView bytes, const std::function<void(ByteView)>& each) {
  size_t pos = 0;
  while (bytes.size() - pos >= 4) {
    const size_t n = (size_t{bytes[pos]} << 24) | (size_t{bytes[pos + 1]} << 16) |
                     (size_t{bytes[pos + 2]} << 8) | size_t{bytes[pos + 3]};
    // A length of 5 needs 9 bytes; with 8 left the walk stops and pos stays at that header, so a
    // caller can resume there. Subtracting keeps a huge n from overflowing a sum.
    if (bytes.size() - pos - 4 < n) break;
    each(bytes.subspan(pos + 4, n));
    pos += 4 + n;
  }
  return pos;
}

}  // namespace pelicove::testing
