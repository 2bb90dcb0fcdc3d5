/*
 * Asks the gateway for its public address and then for a TCP port mapping, and joins the two
 * answers into one candidate. The parsers accept only successful replies to the matching request,
 * and a failure at either step ends the exchange with nothing. natPMPTCPMapping picks the gateway
 * and passes it on to natPMPTCPMappingVia.
 */
#include "network/natpmp.h"

#include "network/router_probing.h"
#include "platform/gateway.h"
#include "platform/udp.h"

namespace pelicove {
namespace {

constexpr uint8_t kOpMapTCP = 2;
constexpr uint8_t kReplyFlag = 128;
constexpr size_t kMaxReply = 32;

// The size test comes first, so the bytes read here and by the parsers exist. The opcode test
// keeps a late address reply (128) from passing as a mapping reply, which needs 128 | 2 = 130.
bool successfulReply(ByteView r, size_t minSize, uint8_t opcode) {
  return r.size() >= minSize && r[0] == 0 && r[1] == (kReplyFlag | opcode) && r[2] == 0 &&
         r[3] == 0;
}

}  // namespace

std::array<uint8_t, 12> natPMPMapRequest(uint16_t internalPort) {
  constexpr uint32_t kLifetime = 3600;
  // Numbers go out big-endian: port 8080 is 0x1F90 and is sent as 31, 144. The external port is
  // left at 0, stating no preference, and the lifetime of 3600 seconds ends the packet as 0, 0,
  // 14, 16.
  return {0,
          kOpMapTCP,
          0,
          0,
          static_cast<uint8_t>(internalPort >> 8),
          static_cast<uint8_t>(internalPort),
          0,
          0,
          static_cast<uint8_t>(kLifetime >> 24),
          static_cast<uint8_t>(kLifetime >> 16),
          static_cast<uint8_t>(kLifetime >> 8),
          static_cast<uint8_t>(kLifetime)};
}

std::optional<IPAddress> parseNatPMPAddressReply(ByteView reply) {
  if (!successfulReply(reply, 12, 0)) return std::nullopt;
  auto ip = IPAddress::fromV4({reply[8], reply[9], reply[10], reply[11]});
  if (!isPublicIPv4(ip)) return std::nullopt;
  return ip;
}

std::optional<uint16_t> parseNatPMPMapReply(ByteView reply) {
  if (!successfulReply(reply, 16, kOpMapTCP)) return std::nullopt;
  // Big-endian again: bytes 31 and 144 give 31 * 256 + 144 = 8080.
  auto port = static_cast<uint16_t>(reply[10] << 8 | reply[11]);
  if (port == 0) return std::nullopt;
  return port;
}

std::optional<Candidate> natPMPTCPMappingVia(const std::string& gateway, int serverPort,
                                             int internalPort, std::chrono::milliseconds deadline) {
  if (internalPort < 1 || internalPort > 65535 || serverPort < 1 || serverPort > 65535)
    return std::nullopt;
  auto ip = parseIP(gateway);
  if (!ip || !ip->v4) return std::nullopt;
  // Fixed once and shared by both requests, so time spent on the first is taken from the second.
  const auto until = std::chrono::steady_clock::now() + deadline;

  auto udp = platform::udpExchange({ip->bytes[0], ip->bytes[1], ip->bytes[2], ip->bytes[3]},
                                   static_cast<uint16_t>(serverPort));
  if (!udp) return std::nullopt;
  const uint8_t addressRequest[2] = {0, 0};
  auto reply = udp->request(addressRequest, kMaxReply, until);
  if (!reply) return std::nullopt;
  auto publicIP = parseNatPMPAddressReply(*reply);
  if (!publicIP) return std::nullopt;

  reply = udp->request(natPMPMapRequest(static_cast<uint16_t>(internalPort)), kMaxReply, until);
  if (!reply) return std::nullopt;
  auto port = parseNatPMPMapReply(*reply);
  if (!port) return std::nullopt;
  return Candidate{ipText(*publicIP), *port, "tcp-public-map"};
}

std::optional<Candidate> natPMPTCPMapping(const RouterProbing& probing, int internalPort) {
  if (!probing.enabled) return std::nullopt;
  std::string gateway = !probing.gateway.empty() ? probing.gateway : platform::defaultIPv4Gateway();
  if (gateway.empty()) return std::nullopt;
  return natPMPTCPMappingVia(gateway, probing.natPMPPort, internalPort);
}

}  // namespace pelicove
