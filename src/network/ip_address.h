// IP addresses as the candidate rules see them: an IPv4-mapped IPv6 address counts as IPv4.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelicove {

struct IPAddress {
  // IPv4 addresses keep their 4 bytes in the first four places.
  bool v4 = false;
  std::array<uint8_t, 16> bytes{};

  static IPAddress fromV4(std::array<uint8_t, 4> b);
  static IPAddress fromV6(const std::array<uint8_t, 16>& b);  // unmaps ::ffff:a.b.c.d
  bool operator==(const IPAddress&) const = default;
};

// Dotted decimal or IPv6 text (no brackets, no zone).
std::optional<IPAddress> parseIP(std::string_view text);
// Dotted decimal for IPv4, the canonical compressed form for IPv6.
std::string ipText(const IPAddress& ip);

bool isLoopback(const IPAddress& ip);
bool isLinkLocalUnicast(const IPAddress& ip);  // 169.254.0.0/16, fe80::/10
bool isGlobalUnicastV6(const IPAddress& ip);   // includes unique-local
bool isPrivate(const IPAddress& ip);           // 10/8, 172.16/12, 192.168/16, fc00::/7

// True for an IPv4 address a router may hand out as its public one: not loopback, private,
// link-local, multicast, unspecified or in the shared address space 100.64.0.0/10.
bool isPublicIPv4(const IPAddress& ip);
bool isPublicIPv4(std::string_view text);

}  // namespace pelicove
