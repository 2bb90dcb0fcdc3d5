// The one in-memory connection of the tests, fuzz targets and benchmarks. It keeps every byte
// written to it; reads take the bytes it was given to serve (in pieces of a chosen size, so the
// readers' loops over partial reads run too), then end the stream at once. close() is safe from any
// thread; after it reads and writes fail.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "platform/conn.h"

namespace pelicove::testing {

class MemoryConn final : public platform::Conn {
 public:
  struct Options {
    Bytes serve;       // what reads return
    size_t piece = 0;  // the most one read returns; 0: as much as asked
  };
  MemoryConn() = default;
  explicit MemoryConn(Options o);

  // Adds bytes for reads to return.
  void serve(ByteView bytes);
  // Everything written since the last clearWritten().
  Bytes written() const;
  void clearWritten();

  Result<size_t> readSome(std::span<uint8_t> buf) override;
  Status writeAll(ByteView data) override;
  void setReadDeadline(platform::Deadline) override {}
  void setWriteDeadline(platform::Deadline) override {}
  void close() override;
  bool isClosed() const override;
  std::string remoteAddress() const override { return "memory"; }

 private:
  mutable std::mutex mu_;
  std::deque<uint8_t> toRead_;
  Bytes written_;
  size_t piece_ = 0;
  bool closed_ = false;
};

// Calls each for every whole length-prefixed envelope at the start of bytes, as the receiver
// frames its records; returns how many bytes those took.
size_t forEachEnvelope(ByteView bytes, const std::function<void(ByteView)>& each);

}  // namespace pelicove::testing
