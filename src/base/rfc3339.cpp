#include "base/rfc3339.h"

#include <cstdio>

namespace pelicove {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

CivilDate civilFromDays(int64_t z) {
  z += 719'468;
  int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  int64_t doe = z - era * 146'097;
  int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly n digits at pos.
bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::fromSystem(std::chrono::system_clock::time_point tp, int32_t offsetSeconds) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  Time t;
  t.unixSeconds = floorDiv(ns, 1'000'000'000);
  t.nanos = static_cast<int32_t>(ns - t.unixSeconds * 1'000'000'000);
  t.offsetSeconds = offsetSeconds;
  return t;
}

std::chrono::system_clock::time_point Time::toSystem() const {
  using namespace std::chrono;
  using Tp = system_clock::time_point;
  // The clock counts nanoseconds in 64 bits (about 1678 to 2262); the zero time lies outside.
  constexpr int64_t kMaxSeconds = duration_cast<seconds>(Tp::duration::max()).count() - 1;
  constexpr int64_t kMinSeconds = duration_cast<seconds>(Tp::duration::min()).count() + 1;
  if (unixSeconds > kMaxSeconds) return Tp::max();
  if (unixSeconds < kMinSeconds) return Tp::min();
  return Tp(duration_cast<Tp::duration>(seconds(unixSeconds)) +
            duration_cast<Tp::duration>(nanoseconds(nanos)));
}

std::string formatRFC3339(const Time& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = floorDiv(local, kSecondsPerDay);
  int64_t secOfDay = local - days * kSecondsPerDay;
  CivilDate date = civilFromDays(days);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(date.year), date.month, date.day,
                        static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                        static_cast<int>(secOfDay % 60));
  std::string out(buf, static_cast<size_t>(n));

  if (t.nanos > 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }

  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    int32_t off = t.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    off /= 60;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 60, off % 60);
    out += buf;
  }
  return out;
}

Result<Time> parseRFC3339(std::string_view s) {
  auto bad = [&] { return fail("parsing time \"" + std::string(s) + "\": not RFC 3339"); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, month) ||
      s[7] != '-' || !readDigits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !readDigits(s, 11, 2, hour) || s[13] != ':' || !readDigits(s, 14, 2, minute) ||
      s[16] != ':' || !readDigits(s, 17, 2, second))
    return bad();
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return bad();

  size_t pos = 19;
  int32_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int digits = 0;
    while (pos < s.size() && isDigit(s[pos])) {
      // Digits beyond nanoseconds are dropped, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return bad();
    for (; digits < 9; ++digits) nanos *= 10;
  }

  if (pos >= s.size()) return bad();
  int32_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !readDigits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  Time t;
  t.unixSeconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                  second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

}  // namespace pelicove
