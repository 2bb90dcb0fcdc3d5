// The UDP side of NAT-PMP over POSIX sockets.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/natpmp.h"

namespace pelicove {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor, so each early return in the exchange closes it. Copying is deleted because
// two owners would close the same number twice, and the second close could hit a descriptor opened
// since.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Retries when a signal interrupts the call; a datagram goes out whole, so any other count than
// its size is a failure.
bool sendAll(int fd, ByteView data) {
  ssize_t n;
  do n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(data.size());
}

// One datagram of at most 32 bytes, or nothing when the deadline passes first. A datagram
// refused by the host (ICMP port unreachable) ends the wait too.
std::optional<Bytes> receive(int fd, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on each round, so interruptions do not extend the wait. Rounding up turns a
    // remaining 0.4 ms into 1 rather than 0, which would end the wait early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    Bytes buf(32);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    // Cut to the length received, since the parsers judge a reply by its size and would otherwise
    // take the zero padding for data.
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
}

}  // namespace

std::optional<Candidate> natPMPTCPMappingVia(const std::string& gateway, int serverPort,
                                             int internalPort, std::chrono::milliseconds deadline) {
  if (internalPort < 1 || internalPort > 65535 || serverPort < 1 || serverPort > 65535)
    return std::nullopt;
  auto ip = parseIP(gateway);
  if (!ip || !ip->v4) return std::nullopt;
  const auto until = Clock::now() + deadline;

  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(serverPort));
  // The address bytes are already in network order, so they are copied as they are, while the port
  // above needs htons.
  std::memcpy(&to.sin_addr, ip->bytes.data(), 4);
  // Connecting a UDP socket sends nothing. It fixes the peer, so the kernel delivers only
  // datagrams from this address and port, and it lets a port-unreachable error reach recv.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return std::nullopt;

  const uint8_t addressRequest[2] = {0, 0};
  if (!sendAll(s.fd(), addressRequest)) return std::nullopt;
  auto reply = receive(s.fd(), until);
  if (!reply) return std::nullopt;
  auto publicIP = parseNatPMPAddressReply(*reply);
  if (!publicIP) return std::nullopt;

  // Sent only once the public address is known, so a gateway without a usable one is never asked
  // to open a port.
  if (!sendAll(s.fd(), natPMPMapRequest(static_cast<uint16_t>(internalPort)))) return std::nullopt;
  reply = receive(s.fd(), until);
  if (!reply) return std::nullopt;
  auto port = parseNatPMPMapReply(*reply);
  if (!port) return std::nullopt;
  return Candidate{ipText(*publicIP), *port, "tcp-public-map"};
}

}  // namespace pelicove
