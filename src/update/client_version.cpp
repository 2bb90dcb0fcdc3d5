/*
 * Reads dotted version texts into numeric parts and orders them, so that a part of 10 ranks above
 * 9, which a text comparison would reverse. Both texts pass through the same normalizing and
 * parsing before they are compared.
 */
#include "update/client_version.h"

#include "base/text.h"

namespace pelicove {
namespace {

constexpr int64_t kMaxPart = 1'000'000;

std::optional<int64_t> parsePart(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value never exceeds 10,000,009 and cannot overflow however long
    // the text is; 1000000 passes, 1000001 does not.
    if (value > kMaxPart) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string normalizeClientVersionText(std::string_view text) {
  std::string lower = asciiLower(text);
  std::string_view s = lower;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return std::string(trimSpace(s));
}

std::optional<ClientVersion> parseClientVersion(std::string_view text) {
  const std::string s = normalizeClientVersionText(text);
  ClientVersion v{};
  size_t start = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t dot = s.find('.', start);
    const bool last = i + 1 == v.size();
    // Every part but the last must end at a dot, and the last must have none after it, so too few
    // or too many parts both fail.
    if (last != (dot == std::string::npos)) return std::nullopt;
    const size_t end = last ? s.size() : dot;
    auto part = parsePart(std::string_view(s).substr(start, end - start));
    if (!part) return std::nullopt;
    v[i] = *part;
    start = end + 1;
  }
  return v;
}

VersionOrder compareClientVersions(std::string_view a, std::string_view b) {
  auto va = parseClientVersion(a);
  auto vb = parseClientVersion(b);
  // If either text cannot be parsed, no order is worked out; only the return below sets the second
  // member to true.
  if (!va || !vb) return {};
  return {*va < *vb ? -1 : (*va > *vb ? 1 : 0), true};
}

}  // namespace pelicove
