/*
 * Provides TCP connections and listeners on non-blocking sockets, with poll() supplying the waits
 * and their deadlines. Listening takes a numeric address; dialling also takes a name, which is
 * resolved on a separate thread, and then tries the addresses found one after another within a
 * single time limit. Accepted and dialled sockets end up in the same connection class. Closing is
 * split in two: close() sets a flag and shuts the socket down, which wakes threads waiting on it,
 * while the descriptor itself is released in the destructor. That way its number cannot be reused
 * under a thread still inside a call.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/threads.h"
#include "platform/conn.h"
#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

std::string errnoText(const char* what, int err) {
  return std::string(what) + ": " + errorText(err);
}

// Milliseconds for poll(): -1 without a deadline, 0 once it has passed.
int pollTimeout(int64_t deadlineNs) {
  if (deadlineNs == 0) return -1;
  auto now = SteadyClock::now().time_since_epoch().count();
  if (deadlineNs <= now) return 0;
  // Rounds up so that poll() does not return just before the deadline: 1 ns left gives 1 ms,
  // 1,500,000 ns gives 2 ms. The cap below keeps the cast within int.
  int64_t ms = (deadlineNs - now + 999'999) / 1'000'000;
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// Packs an optional deadline into one integer that can be stored atomically. 0 stands for no
// deadline, so a real time of 0 is moved to 1 ns.
int64_t encodeDeadline(Deadline when) {
  if (!when) return 0;
  int64_t ns = when->time_since_epoch().count();
  return ns == 0 ? 1 : ns;
}

// An IPv6 address gets brackets to set its own colons apart from the port, as in [::1]:8080. Other
// families give an empty text.
std::string formatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  std::string out;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    out.append(host).append(":").append(std::to_string(ntohs(a->sin_port)));
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    out.append("[").append(host).append("]:").append(std::to_string(ntohs(a->sin6_port)));
  }
  return out;
}

// Accepts numeric addresses only and looks nothing up, so failure is also how dialTcp() recognises
// a name. len is set only on success. The port is cut to 16 bits here; callers check its range
// first.
Result<sockaddr_storage> parseAddress(const std::string& host, int port, socklen_t& len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return ss;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return ss;
  }
  return fail(std::string("invalid address ").append(host));
}

// Owns fd_. The flag and the deadlines are atomics, so another thread may close the connection or
// set deadlines while one reads or writes.
class TcpConn final : public Conn {
 public:
  TcpConn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  ~TcpConn() override { ::close(fd_); }
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Both directions try the socket first and poll only when it would block: in a stream the
  // next bytes are usually there already, and a poll per call doubles the system calls.
  Result<size_t> readSome(std::span<uint8_t> buf) override {
    // recv() with no room returns 0, which would be taken for the end of the stream.
    if (buf.empty()) return size_t{0};
    for (;;) {
      // Checked on each round, so a close from another thread is noticed after a wait or an
      // interruption.
      if (closed_.load()) return fail(kClosed);
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<size_t>(n);
      // The shutdown in close() makes recv() return 0 as well; the flag tells a local close from
      // the peer's end of stream.
      if (n == 0) return fail(closed_.load() ? kClosed : kEndOfStream);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errnoText("read", errno));
      // Relaxed is enough, as the flag protects no other data.
      if (quickAck_.load(std::memory_order_relaxed)) acknowledgeNow();
      // The deadline limits waiting only: bytes that have already arrived are returned even after
      // it has passed.
      if (auto st = waitFor(POLLIN, readDeadline_.load(), "read"); !st) return st.takeError();
    }
  }

  // On failure part of the data may already have been sent, and the caller is not told how much.
  Status writeAll(ByteView data) override {
    size_t done = 0;
    while (done < data.size()) {
      if (closed_.load()) return fail(kClosed);
      // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of SIGPIPE.
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errnoText("write", errno));
      // The deadline is a point in time, so several waits within one call share it and do not each
      // get a fresh allowance.
      if (auto st = waitFor(POLLOUT, writeDeadline_.load(), "write"); !st) return st;
    }
    return {};
  }

  void setReadDeadline(Deadline when) override { readDeadline_.store(encodeDeadline(when)); }
  void setWriteDeadline(Deadline when) override { writeDeadline_.store(encodeDeadline(when)); }

  void close() override {
    // The flag is set before the shutdown, so a thread woken by it already sees the connection as
    // closed. The exchange lets only the first call through.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  bool isClosed() const override { return closed_.load(); }
  // Ends the sending half only: the peer sees the end of the stream, while reading here goes on
  // and closed_ stays false.
  void closeWrite() override {
    if (!closed_.load()) ::shutdown(fd_, SHUT_WR);
  }
  bool isPlainTcp() const override { return true; }

  void setStreamOptions() override {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Turns on the acknowledgement that readSome() sends before it waits.
    quickAck_.store(true, std::memory_order_relaxed);
    setKeepAlive(std::chrono::seconds(15));
  }

  // The period serves both as the quiet time before the first probe and as the gap between probes:
  // with 15 s, probes go out after 15, 30 and 45 quiet seconds.
  void setKeepAlive(std::chrono::seconds period) override {
    int one = 1;
    int seconds = static_cast<int>(period.count());
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
  }

  std::string remoteAddress() const override { return remote_; }

 private:
  // Takes the deadline by value, so one set during a wait counts from the next wait on.
  Status waitFor(short events, int64_t deadline, const char* what) {
    for (;;) {
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, pollTimeout(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(errnoText(what, errno));
      // Tested before the result of poll(), so a close is reported as such even when the time ran
      // out together with it.
      if (closed_.load()) return fail(kClosed);
      if (r == 0) return fail(kTimeout);
      return {};
    }
  }

  // Before waiting for more, acknowledge what has arrived: the peer may be holding its next small
  // write back (Nagle's algorithm) until then, and the kernel would delay the acknowledgement by
  // up to 40 ms, which a phone sending small files one after the other pays for every file.
  void acknowledgeNow() {
    // Linux does not keep this option set for good, so it is set again before each wait.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }

  const int fd_;
  const std::string remote_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> quickAck_{false};
  // Deadlines in the form of encodeDeadline(), 0 for none.
  std::atomic<int64_t> readDeadline_{0};
  std::atomic<int64_t> writeDeadline_{0};
};

class TcpListener final : public Listener {
 public:
  TcpListener(int fd, int port) : fd_(fd), port_(port) {}
  ~TcpListener() override { ::close(fd_); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Waits without a time limit; the shutdown in close() is what ends the wait.
  Result<ConnPtr> accept() override {
    for (;;) {
      if (closed_.load()) return fail(kClosed);
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, -1);
      if (closed_.load()) return fail(kClosed);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(errnoText("accept", errno));
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      // The client may be gone between poll() and this call. Because the listening socket does not
      // block, that shows up as an error to retry and not as a hang.
      int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) return ConnPtr(std::make_shared<TcpConn>(fd, formatAddress(ss)));
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      // Running out of descriptors must not end the accept loop for good.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, 50);
        continue;
      }
      return fail(errnoText("accept", errno));
    }
  }

  void close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  int port() const override { return port_; }

 private:
  const int fd_;
  const int port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

// Port 0 lets the kernel choose a free one. The host must be a numeric address.
Result<ListenerPtr> listenTcp(const std::string& host, int port) {
  if (port < 0 || port > 65535) return fail("listen: invalid port " + std::to_string(port));
  socklen_t len = 0;
  auto addr = parseAddress(host, port, len);
  if (!addr) return addr.takeError();
  int family = addr->ss_family;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errnoText("listen", errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), len) != 0 || ::listen(fd, 128) != 0) {
    // close() may change errno, so the cause is kept first.
    int err = errno;
    ::close(fd);
    return fail(errnoText("listen", err));
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  // Read back from the socket, so port() gives the real number even when 0 was asked for.
  int boundPort = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ListenerPtr(std::make_shared<TcpListener>(fd, boundPort));
}

namespace {

// Makes one attempt at one address. The descriptor is closed on each failure and passes to the
// TcpConn on success.
Result<ConnPtr> dialAddress(const sockaddr_storage& addr, socklen_t len,
                            std::chrono::milliseconds timeout) {
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errnoText("dial", errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    // On a non-blocking socket this error means that the connection is still being set up.
    if (errno != EINPROGRESS) {
      int err = errno;
      ::close(fd);
      return fail(errnoText("dial", err));
    }
    pollfd p{fd, POLLOUT, 0};
    // A negative timeout would make poll() wait forever, so it is raised to 0.
    int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
    // A writable socket says only that the attempt is over; SO_ERROR tells whether it succeeded,
    // with 0 for connected.
    int err = 0;
    socklen_t elen = sizeof err;
    if (r <= 0)
      err = r == 0 ? ETIMEDOUT : errno;
    else
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) {
      ::close(fd);
      return fail(errnoText("dial", err));
    }
  }
  return ConnPtr(std::make_shared<TcpConn>(fd, formatAddress(addr)));
}

}  // namespace

namespace {

// Lookups that a deadline gave up on may still be running; beyond this many, new ones are
// refused instead of piling up threads on a resolver that hangs.
constexpr int kMaxLookups = 16;
// Counts lookup threads until their lookup returns, including those whose caller has stopped
// waiting.
std::atomic<int> lookupsRunning{0};

std::mutex lookupMu;
NameLookup lookupOverride;  // guarded by lookupMu; empty: the system's

// Returns numeric texts in the resolver's order, each once. The list can be empty without an
// error.
Result<std::vector<std::string>> systemLookup(const std::string& host) {
  addrinfo hints{};
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
    return fail(std::string(::gai_strerror(rc)));
  std::vector<std::string> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET)
      addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    else if (ai->ai_family == AF_INET6)
      addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    if (addr == nullptr || inet_ntop(ai->ai_family, addr, text, sizeof text) == nullptr) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

// Shared by the lookup thread and the waiting caller; whichever lets go last frees it, so a late
// result still has somewhere to go.
struct LookupState {
  std::mutex mu;
  std::condition_variable done;
  std::optional<Result<std::vector<std::string>>> result;
};

// getaddrinfo has no deadline of its own: it runs on a thread that owns its inputs and its
// result, and the dial stops waiting for it at the deadline.
Result<std::vector<std::string>> lookupBefore(const std::string& host,
                                              SteadyClock::time_point deadline) {
  const std::string what = "dial: lookup " + host + ": ";
  NameLookup lookup;
  {
    // The function is copied under the lock and called outside it, so a slow lookup does not hold
    // up others or the setter.
    std::lock_guard lock(lookupMu);
    lookup = lookupOverride ? lookupOverride : NameLookup(systemLookup);
  }
  // fetch_add() returns the count before the addition: 15 admits the sixteenth lookup, 16 refuses
  // and takes the addition back.
  if (lookupsRunning.fetch_add(1) >= kMaxLookups) {
    --lookupsRunning;
    return fail(what + "too many lookups at once");
  }
  auto state = std::make_shared<LookupState>();
  // Everything is captured by value, because the caller may have returned long before the lookup
  // does.
  auto thread = startThread([state, host, lookup = std::move(lookup)] {
    auto found = lookup(host);
    {
      std::lock_guard lock(state->mu);
      state->result.emplace(std::move(found));
    }
    state->done.notify_all();
    --lookupsRunning;
  });
  if (!thread) {
    // The thread that would have lowered the count never ran.
    --lookupsRunning;
    return fail(what + thread.error());
  }
  // Joining would wait for the resolver and defeat the deadline.
  thread->detach();
  std::unique_lock lock(state->mu);
  // The predicate covers a result that arrived before the wait began, as well as wake-ups without
  // one.
  if (!state->done.wait_until(lock, deadline, [&] { return state->result.has_value(); }))
    return fail(what + kTimeout);
  if (!*state->result) return fail(what + state->result->error());
  return std::move(**state->result);
}

}  // namespace

void setNameLookupForTesting(NameLookup lookup) {
  std::lock_guard lock(lookupMu);
  lookupOverride = std::move(lookup);
}

// A numeric address gets the whole timeout and needs no thread. For a name, the lookup and all
// attempts share it: of 5000 ms, a lookup of 1200 ms and a first attempt refused after 300 ms
// leave 3500 ms for the second address.
Result<ConnPtr> dialTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  // A wider port would be cut to 16 bits and name another one.
  if (port < 1 || port > 65535) return fail("dial: invalid port " + std::to_string(port));
  socklen_t len = 0;
  if (auto addr = parseAddress(host, port, len)) return dialAddress(*addr, len, timeout);

  const auto deadline = SteadyClock::now() + timeout;
  auto addresses = lookupBefore(host, deadline);
  if (!addresses) return addresses.takeError();
  // Stays the answer when the lookup gives no usable address; otherwise the last failure replaces
  // it.
  std::string lastError = "dial: no address for " + host;
  for (const auto& text : *addresses) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Less than a whole millisecond left also counts as timed out.
    if (left.count() <= 0) {
      lastError = errnoText("dial", ETIMEDOUT);
      break;
    }
    auto addr = parseAddress(text, port, len);
    if (!addr) continue;
    auto conn = dialAddress(*addr, len, left);
    if (conn) return conn;
    lastError = conn.error();
  }
  return fail(lastError);
}

}  // namespace pelicove::platform
