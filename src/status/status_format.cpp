/*
 * Turns byte counts and speeds into short texts and animates waiting headlines. Speeds go through
 * formatBytes, and both headline functions test for the same two endings, so a text that
 * animatedStatus changes is also one that shouldAnimateStatus reports.
 */
#include "status/status_format.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/strformat.h"
#include "base/text.h"

namespace pelicove {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string formatBytes(int64_t n) {
  n = std::max<int64_t>(n, 0);
  const auto d = static_cast<double>(n);
  // Units are powers of 1024: 1,572,864 bytes divided by 1,048,576 reads "1.5 MB".
  if (n >= (int64_t{1} << 30)) return strformat("%.2f GB", d / (1 << 30));
  if (n >= (int64_t{1} << 20)) return strformat("%.1f MB", d / (1 << 20));
  if (n < 1024) return strformat("%lld B", static_cast<long long>(n));
  return strformat("%.0f KB", d / 1024);
}

std::string formatSpeed(double bps) {
  if (!(bps > 1)) return "Measuring speed\u2026";  // also NaN
  // A whole number that fits: anything larger is no measurement anyway.
  constexpr double kMax = 9.0e18;
  // The limit comes before the cast because converting a double beyond the int64_t range is
  // undefined; 9.0e18 lies just below 2^63.
  return formatBytes(static_cast<int64_t>(std::min(bps, kMax))) + "/s";
}

bool shouldAnimateStatus(const std::string& headline) {
  const std::string lower = asciiLower(headline);
  for (std::string_view word :
       {"connected", "receiving", "reconnecting", "creating", "verifying"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return endsWith(headline, kEllipsis) || endsWith(headline, "...");
}

std::string animatedStatus(const std::string& headline, int tick) {
  if (!endsWith(headline, kEllipsis) && !endsWith(headline, "...")) return headline;
  std::string s = headline;
  while (!s.empty() && s.back() == '.') s.pop_back();
  // The ellipsis takes several bytes in UTF-8, so it is cut by its length rather than as one
  // character.
  if (endsWith(s, kEllipsis)) s.resize(s.size() - kEllipsis.size());
  // The second remainder keeps a negative tick in range: -1 gives -1, then 2, so three stops; tick
  // 0 gives one.
  const int dots = ((tick % 3) + 3) % 3 + 1;
  return s + std::string(static_cast<size_t>(dots), '.');
}

}  // namespace pelicove
