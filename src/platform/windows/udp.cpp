// UDP exchanges over Winsock.
#include "platform/udp.h"

#include <cstring>

#include "platform/windows/winsock.h"

namespace pelicove::platform {
namespace {

using Clock = std::chrono::steady_clock;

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
    if (n != static_cast<int>(datagram.size())) return std::nullopt;
    return receive(maxReply, deadline);
  }

 private:
  // A refused datagram comes back as WSAECONNRESET on the connected socket.
  std::optional<Bytes> receive(size_t maxReply, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_, &readable);
      timeval tv{static_cast<long>(left.count() / 1000),
                 static_cast<long>(left.count() % 1000 * 1000)};
      if (select(0, &readable, nullptr, nullptr, &tv) <= 0) return std::nullopt;
      Bytes buf(maxReply);
      const int n =
          recv(socket_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
      if (n >= 0) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      const int err = WSAGetLastError();
      // The rest of a longer datagram is dropped; what fitted is the reply.
      if (err == WSAEMSGSIZE) return buf;
      if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
      return std::nullopt;
    }
  }

  SOCKET socket_;
};

}  // namespace

std::unique_ptr<UdpExchange> udpExchange(const std::array<uint8_t, 4>& ip, uint16_t port) {
  const SOCKET s = win::openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return nullptr;
  auto exchange = std::make_unique<ConnectedUdp>(s);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, ip.data(), 4);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return nullptr;
  return exchange;
}

}  // namespace pelicove::platform
