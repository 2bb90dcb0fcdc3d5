// Instants as RFC 3339 texts. The zero value is the zero time "0001-01-01T00:00:00Z".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pelicove {

struct Time {
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t unixSeconds = kZeroUnix;
  int32_t nanos = 0;          // 0..999,999,999
  int32_t offsetSeconds = 0;  // zone offset the text is written with; 0 writes "Z"

  // The local offset is the system's: platform::localTime(tp) gives the instant with it.
  static Time fromSystem(std::chrono::system_clock::time_point tp, int32_t offsetSeconds);
  bool isZero() const { return unixSeconds == kZeroUnix && nanos == 0; }
  std::chrono::system_clock::time_point toSystem() const;
  // Same instant, whatever the offsets.
  bool operator==(const Time& o) const { return unixSeconds == o.unixSeconds && nanos == o.nanos; }
  auto operator<=>(const Time& o) const {
    if (auto c = unixSeconds <=> o.unixSeconds; c != 0) return c;
    return nanos <=> o.nanos;
  }
};

// Up to nine fraction digits, trailing zeros dropped; "Z" for offset 0, else "+hh:mm".
std::string formatRFC3339(const Time& t);
// Any RFC 3339 form: "T" or "t", "Z" or "z" or an offset, optional fraction of any length.
Result<Time> parseRFC3339(std::string_view text);

}  // namespace pelicove
