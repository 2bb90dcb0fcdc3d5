// TCP over Winsock. Reads and writes are overlapped operations, each waited for together with
// the connection's close event, so a read and a write may wait at once on two threads, each with
// its own deadline, and close() from a third ends both waits: closesocket itself is left to the
// destructor, as it is unsafe while another thread uses the socket.
#include "platform/windows/winsock.h"
// After winsock2.h, which must come before windows.h.
#include <mstcpip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/threads.h"
#include "platform/conn.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::socketErrorText;

// Milliseconds to wait: INFINITE without a deadline, 0 once it has passed.
DWORD waitMillis(int64_t deadlineNs) {
  if (deadlineNs == 0) return INFINITE;
  const auto now = SteadyClock::now().time_since_epoch().count();
  if (deadlineNs <= now) return 0;
  const int64_t ms = (deadlineNs - now + 999'999) / 1'000'000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

int64_t encodeDeadline(Deadline when) {
  if (!when) return 0;
  const int64_t ns = when->time_since_epoch().count();
  return ns == 0 ? 1 : ns;
}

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

Result<sockaddr_storage> parseAddress(const std::string& host, int port, int& len) {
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

int boundPort(SOCKET s) {
  sockaddr_storage bound{};
  int len = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
  return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// A manual-reset event, owned.
class Event {
 public:
  Event() : handle_(WSACreateEvent()) {}
  ~Event() {
    if (handle_ != WSA_INVALID_EVENT) WSACloseEvent(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  bool ok() const { return handle_ != WSA_INVALID_EVENT; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class TcpConn final : public Conn {
 public:
  TcpConn(SOCKET s, std::string remote) : socket_(s), remote_(std::move(remote)) {}
  ~TcpConn() override { closesocket(socket_); }
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  bool ready() const { return readEvent_.ok() && writeEvent_.ok() && closeEvent_.ok(); }

  Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (closed_.load()) return fail(kClosed);
    // One operation moves at most what a DWORD counts; the caller asks again for the rest.
    const auto len = static_cast<ULONG>(std::min<size_t>(buf.size(), 1u << 30));
    WSABUF b{len, reinterpret_cast<char*>(buf.data())};
    DWORD flags = 0;
    auto done = overlapped(readEvent_.get(), readDeadline_.load(), "read", [&](OVERLAPPED* ov) {
      return WSARecv(socket_, &b, 1, nullptr, &flags, ov, nullptr);
    });
    if (!done) return done.takeError();
    if (*done > 0) return static_cast<size_t>(*done);
    return fail(closed_.load() ? kClosed : kEndOfStream);
  }

  Status writeAll(ByteView data) override {
    size_t sent = 0;
    while (sent < data.size()) {
      if (closed_.load()) return fail(kClosed);
      const auto len = static_cast<ULONG>(std::min<size_t>(data.size() - sent, 1u << 30));
      // WSASend reads the buffer only; its structure wants it writable.
      WSABUF b{len, const_cast<char*>(reinterpret_cast<const char*>(data.data() + sent))};
      auto done = overlapped(
          writeEvent_.get(), writeDeadline_.load(), "write",
          [&](OVERLAPPED* ov) { return WSASend(socket_, &b, 1, nullptr, 0, ov, nullptr); });
      if (!done) return done.takeError();
      if (*done == 0)
        return fail(closed_.load() ? kClosed : socketErrorText("write", WSAECONNRESET));
      sent += *done;
    }
    return {};
  }

  void setReadDeadline(Deadline when) override { readDeadline_.store(encodeDeadline(when)); }
  void setWriteDeadline(Deadline when) override { writeDeadline_.store(encodeDeadline(when)); }

  void close() override {
    if (closed_.exchange(true)) return;
    WSASetEvent(closeEvent_.get());
    shutdown(socket_, SD_BOTH);
  }
  bool isClosed() const override { return closed_.load(); }
  void closeWrite() override {
    if (!closed_.load()) shutdown(socket_, SD_SEND);
  }
  bool isPlainTcp() const override { return true; }

  void setStreamOptions() override {
    BOOL one = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Every segment acknowledged at once: the peer may hold its next small write back (Nagle's
    // algorithm) until then, and Windows delays an acknowledgement by up to 200 ms, which a
    // phone sending small files one after the other would pay for every file. Older systems
    // refuse the option, and keep their delay.
    TCP_ACK_FREQUENCY_PARAMETERS everySegment{1};
    DWORD returned = 0;
    WSAIoctl(socket_, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0,
             &returned, nullptr, nullptr);
    setKeepAlive(std::chrono::seconds(15));
  }

  void setKeepAlive(std::chrono::seconds period) override {
    const auto ms = static_cast<ULONG>(std::clamp<int64_t>(period.count(), 1, 4'000'000) * 1000);
    tcp_keepalive values{1, ms, ms};
    DWORD returned = 0;
    WSAIoctl(socket_, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
  }

  std::string remoteAddress() const override { return remote_; }

 private:
  // Starts one overlapped operation and waits for it, for the deadline or for close(). An
  // operation cut short by either is cancelled, and whatever it moved before that still counts.
  template <class Start>
  Result<DWORD> overlapped(HANDLE event, int64_t deadline, const char* what, Start start) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    WSAResetEvent(event);
    if (start(&ov) != 0) {
      const int err = WSAGetLastError();
      if (err != WSA_IO_PENDING) return fail(closed_.load() ? kClosed : socketErrorText(what, err));
      const HANDLE waits[2] = {event, closeEvent_.get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, waitMillis(deadline));
      if (woke != WAIT_OBJECT_0) CancelIoEx(reinterpret_cast<HANDLE>(socket_), &ov);
    }
    DWORD moved = 0;
    DWORD flags = 0;
    if (WSAGetOverlappedResult(socket_, &ov, &moved, TRUE, &flags)) return moved;
    const int err = WSAGetLastError();
    if (closed_.load()) return fail(kClosed);
    if (err == WSA_OPERATION_ABORTED) return fail(kTimeout);
    return fail(socketErrorText(what, err));
  }

  const SOCKET socket_;
  const std::string remote_;
  Event readEvent_;
  Event writeEvent_;
  Event closeEvent_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> readDeadline_{0};
  std::atomic<int64_t> writeDeadline_{0};
};

Result<ConnPtr> makeConn(SOCKET s, const sockaddr_storage& peer) {
  auto conn = std::make_shared<TcpConn>(s, formatAddress(peer));
  if (!conn->ready()) return fail(socketErrorText("socket", WSAGetLastError()));
  return ConnPtr(std::move(conn));
}

// Accepting waits on the listening socket's accept event and on the close event together. The
// socket itself goes at close(), so that the port is free and refuses at once as it does
// elsewhere; the lock keeps that from meeting an accept() under way.
class TcpListener final : public Listener {
 public:
  TcpListener(SOCKET s, int port) : socket_(s), port_(port) {}
  ~TcpListener() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool ready() {
    return acceptEvent_.ok() && closeEvent_.ok() &&
           WSAEventSelect(socket_, acceptEvent_.get(), FD_ACCEPT) == 0;
  }

  Result<ConnPtr> accept() override {
    for (;;) {
      sockaddr_storage ss{};
      SOCKET s = INVALID_SOCKET;
      int err = 0;
      {
        std::lock_guard lock(mu_);
        if (closed_) return fail(kClosed);
        int len = sizeof ss;
        s = ::accept(socket_, reinterpret_cast<sockaddr*>(&ss), &len);
        if (s == INVALID_SOCKET) err = WSAGetLastError();
      }
      if (s != INVALID_SOCKET) {
        if (auto conn = adopt(s, ss)) return *conn;
        continue;
      }
      if (err == WSAEWOULDBLOCK) {
        const HANDLE waits[2] = {acceptEvent_.get(), closeEvent_.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_FAILED)
          return fail(socketErrorText("accept", static_cast<int>(GetLastError())));
        WSAResetEvent(acceptEvent_.get());
        continue;
      }
      if (err == WSAECONNRESET || err == WSAEINTR) continue;
      // Running out of sockets or memory must not end the accept loop for good.
      if (err == WSAEMFILE || err == WSAENOBUFS) {
        WaitForSingleObject(closeEvent_.get(), 50);
        continue;
      }
      std::lock_guard lock(mu_);
      if (closed_) return fail(kClosed);
      return fail(socketErrorText("accept", err));
    }
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    WSASetEvent(closeEvent_.get());
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  int port() const override { return port_; }

 private:
  // An accepted socket takes over the listener's event selection, which made it non-blocking;
  // overlapped operations want neither.
  static std::optional<ConnPtr> adopt(SOCKET s, const sockaddr_storage& peer) {
    u_long blocking = 0;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (WSAEventSelect(s, nullptr, 0) != 0 || ioctlsocket(s, FIONBIO, &blocking) != 0) {
      closesocket(s);
      return std::nullopt;
    }
    auto conn = makeConn(s, peer);
    if (!conn) return std::nullopt;
    return *conn;
  }

  std::mutex mu_;
  SOCKET socket_;  // guarded by mu_ once accepting has begun
  const int port_;
  Event acceptEvent_;
  Event closeEvent_;
  bool closed_ = false;  // guarded by mu_
};

}  // namespace

Result<ListenerPtr> listenTcp(const std::string& host, int port) {
  if (port < 0 || port > 65535) return fail("listen: invalid port " + std::to_string(port));
  if (const auto& problem = win::startWinsock(); !problem.empty())
    return fail("listen: " + problem);
  int len = 0;
  auto addr = parseAddress(host, port, len);
  if (!addr) return addr.takeError();
  const int family = addr->ss_family;
  const SOCKET s = win::openSocket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fail(socketErrorText("listen", WSAGetLastError()));
  // Without it another process could bind the same port with SO_REUSEADDR and take connections.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (family == AF_INET6)
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
  if (bind(s, reinterpret_cast<const sockaddr*>(&*addr), len) != 0 || ::listen(s, SOMAXCONN) != 0) {
    const int err = WSAGetLastError();
    closesocket(s);
    return fail(socketErrorText("listen", err));
  }
  auto listener = std::make_shared<TcpListener>(s, boundPort(s));
  if (!listener->ready()) return fail(socketErrorText("listen", WSAGetLastError()));
  return ListenerPtr(std::move(listener));
}

namespace {

Result<ConnPtr> dialAddress(const sockaddr_storage& addr, int len,
                            std::chrono::milliseconds timeout) {
  const SOCKET s = win::openSocket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fail(socketErrorText("dial", WSAGetLastError()));
  // Non-blocking for the connect only, so that it keeps to the timeout.
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int err = 0;
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      const int64_t ms = std::max<int64_t>(timeout.count(), 0);
      timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
      const int r = select(0, nullptr, &writable, &failed, &tv);
      if (r == 0) {
        err = WSAETIMEDOUT;
      } else if (r < 0) {
        err = WSAGetLastError();
      } else {
        int soError = 0;
        int soLen = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLen);
        err = FD_ISSET(s, &failed) && soError == 0 ? WSAECONNREFUSED : soError;
      }
    }
  }
  u_long blocking = 0;
  if (err == 0 && ioctlsocket(s, FIONBIO, &blocking) != 0) err = WSAGetLastError();
  if (err != 0) {
    closesocket(s);
    return fail(socketErrorText("dial", err));
  }
  return makeConn(s, addr);
}

// Lookups that a deadline gave up on may still be running; beyond this many, new ones are
// refused instead of piling up threads on a resolver that hangs.
constexpr int kMaxLookups = 16;
std::atomic<int> lookupsRunning{0};

std::mutex lookupMu;
NameLookup lookupOverride;  // guarded by lookupMu; empty: the system's

Result<std::vector<std::string>> systemLookup(const std::string& host) {
  if (const auto& problem = win::startWinsock(); !problem.empty()) return fail(problem);
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  ADDRINFOW* found = nullptr;
  const std::wstring name = win::wideOf(host);
  if (const int rc = GetAddrInfoW(name.c_str(), nullptr, &hints, &found); rc != 0)
    return fail(win::windowsErrorText(static_cast<DWORD>(rc)));
  std::vector<std::string> out;
  for (const ADDRINFOW* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET)
      addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    else if (ai->ai_family == AF_INET6)
      addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    if (addr == nullptr || inet_ntop(ai->ai_family, addr, text, sizeof text) == nullptr) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  FreeAddrInfoW(found);
  return out;
}

struct LookupState {
  std::mutex mu;
  std::condition_variable done;
  std::optional<Result<std::vector<std::string>>> result;
};

// GetAddrInfoW has no deadline of its own: it runs on a thread that owns its inputs and its
// result, and the dial stops waiting for it at the deadline.
Result<std::vector<std::string>> lookupBefore(const std::string& host,
                                              SteadyClock::time_point deadline) {
  const std::string what = "dial: lookup " + host + ": ";
  NameLookup lookup;
  {
    std::lock_guard lock(lookupMu);
    lookup = lookupOverride ? lookupOverride : NameLookup(systemLookup);
  }
  if (lookupsRunning.fetch_add(1) >= kMaxLookups) {
    --lookupsRunning;
    return fail(what + "too many lookups at once");
  }
  auto state = std::make_shared<LookupState>();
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
    --lookupsRunning;
    return fail(what + thread.error());
  }
  thread->detach();
  std::unique_lock lock(state->mu);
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

Result<ConnPtr> dialTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  // A wider port would be cut to 16 bits and name another one.
  if (port < 1 || port > 65535) return fail("dial: invalid port " + std::to_string(port));
  if (const auto& problem = win::startWinsock(); !problem.empty()) return fail("dial: " + problem);
  int len = 0;
  if (auto addr = parseAddress(host, port, len)) return dialAddress(*addr, len, timeout);

  const auto deadline = SteadyClock::now() + timeout;
  auto addresses = lookupBefore(host, deadline);
  if (!addresses) return addresses.takeError();
  std::string lastError = "dial: no address for " + host;
  for (const auto& text : *addresses) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      lastError = socketErrorText("dial", WSAETIMEDOUT);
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
