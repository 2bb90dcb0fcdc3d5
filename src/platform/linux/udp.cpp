// UDP exchanges over POSIX sockets.
#include "platform/udp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelicove::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one connected socket and closes it in the destructor. Copying is deleted because a second
// owner would close the same descriptor again.
class ConnectedUdp final : public UdpExchange {
 public:
  explicit ConnectedUdp(int fd) : fd_(fd) {}
  ~ConnectedUdp() override { ::close(fd_); }
  ConnectedUdp(const ConnectedUdp&) = delete;
  ConnectedUdp& operator=(const ConnectedUdp&) = delete;

  std::optional<Bytes> request(ByteView datagram, size_t maxReply,
                               Clock::time_point deadline) override {
    ssize_t n;
    do n = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(datagram.size())) return std::nullopt;
    return receive(maxReply, deadline);
  }

 private:
  // A refused datagram comes back as ECONNREFUSED on the connected socket.
  std::optional<Bytes> receive(size_t maxReply, Clock::time_point deadline) {
    for (;;) {
      // Recomputed on every pass, so an interrupted wait does not extend the deadline. Rounding up
      // turns 0.4 ms left into 1; rounding down would give 0 and end the wait early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      Bytes buf(maxReply);
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return std::nullopt;
      // An empty datagram therefore gives an empty reply, not nullopt. Bytes beyond maxReply were
      // already dropped by recv.
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
  }

  int fd_;
};

}  // namespace

std::unique_ptr<UdpExchange> udpExchange(const std::array<uint8_t, 4>& ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Takes the descriptor before connecting, so the failure return below closes it.
  auto exchange = std::make_unique<ConnectedUdp>(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // The four bytes are already in network order; only the port needs converting.
  std::memcpy(&to.sin_addr, ip.data(), 4);
  // For UDP this sends nothing. It fixes the peer, so send needs no address and recv sees only
  // that peer's datagrams.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return nullptr;
  return exchange;
}

}  // namespace pelicove::platform
