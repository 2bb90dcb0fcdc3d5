// A byte stream to a peer (plain TCP now, TLS for relay tunnels later). One thread serves a
// connection; close() may come from any thread and makes that thread's blocked call return.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

// Error texts shared by every connection kind, so callers can tell the cases apart.
inline constexpr const char* kEndOfStream = "EOF";
inline constexpr const char* kTimeout = "i/o timeout";
inline constexpr const char* kClosed = "use of closed network connection";

class Conn {
 public:
  virtual ~Conn() = default;

  // Reads at least one byte; end of stream is the error kEndOfStream.
  virtual Result<size_t> readSome(std::span<uint8_t> buf) = 0;
  virtual Status writeAll(ByteView data) = 0;
  // No deadline (nullopt) blocks until data, end of stream or close().
  virtual void setReadDeadline(Deadline when) = 0;
  virtual void setWriteDeadline(Deadline when) = 0;
  // Safe from any thread and more than once; releases nothing, the owner's destructor does.
  virtual void close() = 0;
  virtual bool isClosed() const = 0;
  // Plain TCP only: ends the sending side, so the peer reads the end of the stream while this
  // side may still read what the peer sends before it closes.
  virtual void closeWrite() {}
  virtual bool isPlainTcp() const { return false; }
  // Plain TCP only: no send delay (Nagle) and keep-alive every 15 seconds.
  virtual void setStreamOptions() {}
  // Plain TCP only: keep-alive probes after this much silence and then at this interval.
  virtual void setKeepAlive(std::chrono::seconds /*period*/) {}
  virtual std::string remoteAddress() const = 0;

  void setDeadline(Deadline when) {
    setReadDeadline(when);
    setWriteDeadline(when);
  }
  // Fills the whole buffer or fails; a short read reports the underlying error.
  Status readFull(std::span<uint8_t> buf);
};

using ConnPtr = std::shared_ptr<Conn>;

class Listener {
 public:
  virtual ~Listener() = default;
  virtual Result<ConnPtr> accept() = 0;
  // Safe from any thread; a blocked accept() returns with an error.
  virtual void close() = 0;
  virtual int port() const = 0;
};

using ListenerPtr = std::shared_ptr<Listener>;

// host is a numeric address: "0.0.0.0", "127.0.0.1", "::", "::1". IPv6 listeners are IPv6 only.
Result<ListenerPtr> listenTcp(const std::string& host, int port);
// host is a numeric address or a name, whose addresses are tried in turn within the timeout; the
// lookup counts against it too. port must be 1-65535 ("dial: invalid port %d").
Result<ConnPtr> dialTcp(const std::string& host, int port, std::chrono::milliseconds timeout);

// A blocking name lookup: the host's addresses as numeric texts, in the order to try. dialTcp runs
// it on a thread of its own and stops waiting at its deadline; the thread ends when the lookup
// does and holds nothing of the dial.
using NameLookup = std::function<Result<std::vector<std::string>>(const std::string& host)>;
// Tests: replaces the system's lookup; an empty function restores it.
void setNameLookupForTesting(NameLookup lookup);

}  // namespace pelicove::platform
