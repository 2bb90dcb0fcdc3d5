/*
 * Sorts addresses into ranges by testing their leading bytes. The two factories settle the family
 * first, and the range tests then branch on v4 before reading bytes, because the same byte values
 * mean different things in each family. Text goes through parseIP, which tries IPv4 before IPv6
 * and hands the conversion itself to the platform helpers.
 */
#include "network/ip_address.h"

#include <algorithm>

#include "platform/ip_text.h"

namespace pelicove {

IPAddress IPAddress::fromV4(std::array<uint8_t, 4> b) {
  IPAddress ip;
  ip.v4 = true;
  // The other twelve bytes stay zero, which the defaulted equality needs, since it compares all
  // sixteen.
  std::copy(b.begin(), b.end(), ip.bytes.begin());
  return ip;
}

IPAddress IPAddress::fromV6(const std::array<uint8_t, 16>& b) {
  static constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), b.begin()))
    return fromV4({b[12], b[13], b[14], b[15]});
  IPAddress ip;
  ip.bytes = b;
  return ip;
}

std::optional<IPAddress> parseIP(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  if (auto b4 = platform::parseIPv4Text(text)) return IPAddress::fromV4(*b4);
  if (auto b6 = platform::parseIPv6Text(text)) return IPAddress::fromV6(*b6);
  return std::nullopt;
}

std::string ipText(const IPAddress& ip) {
  if (ip.v4) return platform::ipv4Text({ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]});
  return platform::ipv6Text(ip.bytes);
}

bool isLoopback(const IPAddress& ip) {
  if (ip.v4) return ip.bytes[0] == 127;
  return std::all_of(ip.bytes.begin(), ip.bytes.end() - 1, [](uint8_t b) { return b == 0; }) &&
         ip.bytes[15] == 1;
}

bool isLinkLocalUnicast(const IPAddress& ip) {
  if (ip.v4) return ip.bytes[0] == 169 && ip.bytes[1] == 254;
  // The prefix is ten bits long, so the mask keeps the top two bits of the second byte: fe80 to
  // febf match, fec0 does not.
  return ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

bool isGlobalUnicastV6(const IPAddress& ip) {
  if (ip.v4) return false;
  bool unspecified =
      std::all_of(ip.bytes.begin(), ip.bytes.end(), [](uint8_t b) { return b == 0; });
  bool multicast = ip.bytes[0] == 0xff;
  return !unspecified && !multicast && !isLoopback(ip) && !isLinkLocalUnicast(ip);
}

bool isPrivate(const IPAddress& ip) {
  const auto& b = ip.bytes;
  if (!ip.v4) return (b[0] & 0xfe) == 0xfc;
  // The mask covers 172.16 to 172.31: 31 & 0xf0 is 16 and matches, 32 & 0xf0 is 32 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool isPublicIPv4(const IPAddress& ip) {
  if (!ip.v4) return false;
  const auto& b = ip.bytes;
  bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  bool multicast = (b[0] & 0xf0) == 224;
  bool shared = b[0] == 100 && b[1] >= 64 && b[1] <= 127;
  return !unspecified && !multicast && !shared && !isLoopback(ip) && !isPrivate(ip) &&
         !isLinkLocalUnicast(ip);
}

bool isPublicIPv4(std::string_view text) {
  auto ip = parseIP(text);
  return ip && isPublicIPv4(*ip);
}

}  // namespace pelicove
