// The local time zone, which only the system knows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/rfc3339.h"

namespace pelicove::platform {

// Seconds east of UTC of the local zone at that instant (daylight saving included); 0 when the
// system cannot tell.
int32_t localOffsetAt(std::chrono::system_clock::time_point tp);
// The instant as a Time written with the local offset.
Time localTime(std::chrono::system_clock::time_point tp);
// The instant the local zone's clocks showed a date and time (given as seconds counted as if it
// were UTC); nothing when the system cannot tell.
std::optional<std::chrono::system_clock::time_point> fromLocalWallTime(int64_t wallSeconds);

}  // namespace pelicove::platform
