#include "platform/local_time.h"

#include <time.h>

namespace pelicove::platform {

int32_t localOffsetAt(std::chrono::system_clock::time_point tp) {
  // Whole seconds rounded down, so an instant just before a zone change keeps the old offset.
  const auto secs = std::chrono::floor<std::chrono::seconds>(tp.time_since_epoch()).count();
  auto t = static_cast<time_t>(secs);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

Time localTime(std::chrono::system_clock::time_point tp) {
  return Time::fromSystem(tp, localOffsetAt(tp));
}

std::optional<std::chrono::system_clock::time_point> fromLocalWallTime(int64_t wallSeconds) {
  const auto wall = static_cast<time_t>(wallSeconds);
  struct tm fields {};
  if (gmtime_r(&wall, &fields) == nullptr) return std::nullopt;
  fields.tm_isdst = -1;  // the zone's rules decide whether daylight saving applied then
  const time_t t = mktime(&fields);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace pelicove::platform
