// UDP exchanges over Winsock.
#include "platform/udp.h"

#include <algorithm>
#include <cstring>

#include "platform/windows/winsock.h"

namespace pelicove::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one UDP socket already tied to a single peer: a request sends one datagram and then waits
// for one back. The socket is closed with the object, so copying is off, since two owners would
// close the same handle twice.
class ConnectedUdp final : public UdpExchange {
 public:
  explicit ConnectedUdp(SOCKET s) : socket_(s) {}
  ~ConnectedUdp() override { closesocket(socket_); }
  ConnectedUdp(const ConnectedUdp&) = delete;
  ConnectedUdp& operator=(const ConnectedUdp&) = delete;

  std::optional<Bytes> request(ByteView datagram, size_t maxReply,
                               Clock::time_point deadline) override {
    const int n = send(socket_, reinterpret_cast<const char*>(datagram.data()),
                       static_cast<int>(datagram.size()), 0);
    // A datagram goes out whole or not at all, so any other count, SOCKET_ERROR included, ends the
    // exchange without waiting.
    if (n != static_cast<int>(datagram.size())) return std::nullopt;
    return receive(maxReply, deadline);
  }

 private:
  std::optional<Bytes> receive(size_t maxReply, Clock::time_point deadline) {
    for (;;) {
      // Rounded up so that 0.4 ms left still waits 1 ms, where truncation would give 0 and end the
      // exchange before its deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      // Windows reports a refusal on the next receive, Wine only as the socket's pending error,
      // which no wait reports: the wait goes in short steps that look at it.
      if (refused()) return std::nullopt;
      WSAPOLLFD p{socket_, POLLRDNORM, 0};
      // With 120 ms left the waits are at most 50, 50 and about 20 ms, with refused() asked before
      // each.
      const int ready = WSAPoll(&p, 1, static_cast<INT>(std::min<int64_t>(left.count(), 50)));
      if (ready < 0) return std::nullopt;
      if (ready == 0) continue;
      Bytes buf(maxReply);
      const int n =
          recv(socket_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
      // Zero is a valid empty datagram here, not a closed connection as on TCP, and returns empty
      // Bytes rather than nullopt.
      if (n >= 0) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      const int err = WSAGetLastError();
      // The rest of a longer datagram is dropped; what fitted is the reply.
      if (err == WSAEMSGSIZE) return buf;
      // Going round again measures against the same deadline, so retries never extend the wait.
      if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
      return std::nullopt;
    }
  }

  // A failed query counts as no refusal, which leaves the wait to run on to its deadline.
  bool refused() const {
    int err = 0;
    int len = sizeof err;
    return getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
           err != 0;
  }

  SOCKET socket_;
};

}  // namespace

std::unique_ptr<UdpExchange> udpExchange(const std::array<uint8_t, 4>& ip, uint16_t port) {
  const SOCKET s = win::openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return nullptr;
  // Takes ownership before connect, so that the failure return below closes the socket too.
  auto exchange = std::make_unique<ConnectedUdp>(s);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, ip.data(), 4);
  // Connecting a UDP socket sends nothing: it fixes the peer, so send needs no address and recv
  // takes datagrams from that peer alone.
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return nullptr;
  return exchange;
}

}  // namespace pelicove::platform
