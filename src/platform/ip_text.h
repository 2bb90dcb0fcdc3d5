// IP addresses between their text and their bytes, as the system writes and reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelicove::platform {

// Dotted decimal only.
std::optional<std::array<uint8_t, 4>> parseIPv4Text(std::string_view text);
// Any IPv6 text form without brackets or zone, including "::ffff:1.2.3.4".
std::optional<std::array<uint8_t, 16>> parseIPv6Text(std::string_view text);
std::string ipv4Text(const std::array<uint8_t, 4>& bytes);
// The canonical compressed form.
std::string ipv6Text(const std::array<uint8_t, 16>& bytes);

}  // namespace pelicove::platform
