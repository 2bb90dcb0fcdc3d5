// Request and reply over UDP with one IPv4 peer, as NAT-PMP asks a router.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"

namespace pelicove::platform {

class UdpExchange {
 public:
  virtual ~UdpExchange() = default;
  // Sends one datagram, once, and waits for one reply of at most maxReply bytes (the rest of a
  // longer one is dropped). Nothing when the send fails, the deadline passes first, or the
  // peer's host refuses the datagram (ICMP port unreachable), which ends the wait at once.
  virtual std::optional<Bytes> request(ByteView datagram, size_t maxReply,
                                       std::chrono::steady_clock::time_point deadline) = 0;
};

// A socket that talks to ip:port only; nullptr when the system gives none.
std::unique_ptr<UdpExchange> udpExchange(const std::array<uint8_t, 4>& ip, uint16_t port);

}  // namespace pelicove::platform
