#include "base/text.h"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/utf8_path.h"

namespace pelicove {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimOutput(std::string_view s) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  s = trimSpace(s);
  if (s.starts_with(kByteOrderMark)) s = trimSpace(s.substr(kByteOrderMark.size()));
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::optional<char32_t> decodeUTF8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  }
  bool ok = len != 0 && i + len <= s.size();
  for (size_t k = 1; ok && k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    ok = (cc & 0xC0) == 0x80;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (!decodeUTF8(s, i)) return false;
  }
  return true;
}

std::string oneLine(std::string_view s, size_t maxBytes) {
  std::string out;
  size_t keep = s.size();
  if (keep > maxBytes) {
    keep = maxBytes;
    // Back off to the start of a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  }
  out.reserve(keep + 3);
  for (char c : s.substr(0, keep)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
  if (keep < s.size()) out += "…";
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::filesystem::path p = pathFromUtf8(path).lexically_normal();
  // Normalising keeps a trailing separator (a backslash on Windows) as an empty last element;
  // a root keeps its own.
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  std::string out = utf8Path(p);
  return out.empty() ? "." : out;
}

}  // namespace pelicove
