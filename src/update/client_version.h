// Client version texts ("0.6.51", "V0.6.51 "): parsed and ordered.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelicove {

inline constexpr const char* kClientVersion = PELICOVE_VERSION;

using ClientVersion = std::array<int64_t, 3>;

// Lower-cased, one leading "v" removed, then trimmed; three "."-separated parts of ASCII digits,
// each at most 1,000,000 (leading zeros allowed).
std::string normalizeClientVersionText(std::string_view text);
std::optional<ClientVersion> parseClientVersion(std::string_view text);

struct VersionOrder {
  int order = 0;  // -1, 0 or 1: a before, equal to or after b
  bool ok = false;
};
// Not ok (order 0) when either does not parse.
VersionOrder compareClientVersions(std::string_view a, std::string_view b);

}  // namespace pelicove
