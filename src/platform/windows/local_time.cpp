// The local zone. Normally the system's zone, through the rules it has for each year (so a date
// of a year whose daylight-saving rules differed from today's gets that year's offset). When the
// TZ variable is set the C runtime's reading of it is used instead, as the runtime's own time
// functions do.
#include "platform/local_time.h"

#include <time.h>

#include <cstdlib>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

bool zoneFromEnvironment() {
  const char* tz = std::getenv("TZ");
  return tz != nullptr && *tz != '\0';
}

bool toSystemTime(int64_t unixSeconds, SYSTEMTIME& out) {
  const int64_t ticks = (unixSeconds + kSecondsFrom1601To1970) * kTicksPerSecond;
  if (ticks < 0) return false;
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return FileTimeToSystemTime(&ft, &out);
}

bool toUnixSeconds(const SYSTEMTIME& st, int64_t& out) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  out = static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
  return true;
}

bool zoneForYear(WORD year, TIME_ZONE_INFORMATION& tz) {
  return GetTimeZoneInformationForYear(year, nullptr, &tz) ||
         GetTimeZoneInformation(&tz) != TIME_ZONE_ID_INVALID;
}

int32_t systemOffsetAt(int64_t secs) {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  TIME_ZONE_INFORMATION tz{};
  int64_t localSecs = 0;
  if (!toSystemTime(secs, utc) || !zoneForYear(utc.wYear, tz) ||
      !SystemTimeToTzSpecificLocalTime(&tz, &utc, &local) || !toUnixSeconds(local, localSecs))
    return 0;
  return static_cast<int32_t>(localSecs - secs);
}

int32_t runtimeOffsetAt(int64_t secs) {
  __time64_t t = secs;
  struct tm local {};
  if (_localtime64_s(&local, &t) != 0) return 0;
  // The local fields read as if they were UTC, less the instant, are the offset.
  const __time64_t asUtc = _mkgmtime64(&local);
  if (asUtc == -1) return 0;
  return static_cast<int32_t>(asUtc - secs);
}

}  // namespace

int32_t localOffsetAt(std::chrono::system_clock::time_point tp) {
  // Whole seconds rounded down, so an instant just before a zone change keeps the old offset.
  const auto secs = std::chrono::floor<std::chrono::seconds>(tp.time_since_epoch()).count();
  return zoneFromEnvironment() ? runtimeOffsetAt(secs) : systemOffsetAt(secs);
}

Time localTime(std::chrono::system_clock::time_point tp) {
  return Time::fromSystem(tp, localOffsetAt(tp));
}

std::optional<std::chrono::system_clock::time_point> fromLocalWallTime(int64_t wallSeconds) {
  if (zoneFromEnvironment()) {
    __time64_t wall = wallSeconds;
    struct tm fields {};
    if (_gmtime64_s(&fields, &wall) != 0) return std::nullopt;
    fields.tm_isdst = -1;  // the zone's rules decide whether daylight saving applied then
    const __time64_t t = _mktime64(&fields);
    if (t == -1) return std::nullopt;
    return std::chrono::system_clock::from_time_t(static_cast<time_t>(t));
  }
  SYSTEMTIME local{};
  SYSTEMTIME utc{};
  TIME_ZONE_INFORMATION tz{};
  int64_t secs = 0;
  if (!toSystemTime(wallSeconds, local) || !zoneForYear(local.wYear, tz) ||
      !TzSpecificLocalTimeToSystemTime(&tz, &local, &utc) || !toUnixSeconds(utc, secs))
    return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

}  // namespace pelicove::platform
