// Winsock's own conversions; they need no started Winsock.
#include "platform/ip_text.h"

#include "platform/windows/winsock.h"

namespace pelicove::platform {

std::optional<std::array<uint8_t, 4>> parseIPv4Text(std::string_view text) {
  const std::string s(text);  // inet_pton wants a terminated string
  // A NUL inside would end the text early and let a longer one pass as its prefix.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  std::array<uint8_t, 4> b{};
  if (inet_pton(AF_INET, s.c_str(), b.data()) != 1) return std::nullopt;
  return b;
}

std::optional<std::array<uint8_t, 16>> parseIPv6Text(std::string_view text) {
  const std::string s(text);
  if (s.find('\0') != std::string::npos) return std::nullopt;
  std::array<uint8_t, 16> b{};
  if (inet_pton(AF_INET6, s.c_str(), b.data()) != 1) return std::nullopt;
  return b;
}

std::string ipv4Text(const std::array<uint8_t, 4>& bytes) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::string ipv6Text(const std::array<uint8_t, 16>& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

}  // namespace pelicove::platform
