#include "platform/url.h"

#include <algorithm>
#include <string>

namespace pelicove::platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as written.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "." and ".." segments resolved as a browser resolves them, so "/download/../x" is read as the
// "/x" it leads to.
std::string withoutDotSegments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./") || path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const size_t next = path.find('/', 1);
      const size_t n = next == std::string_view::npos ? path.size() : next;
      out.append(path.substr(0, n));
      path.remove_prefix(n);
    }
  }
  return out;
}

// Spaces and control characters, as libcurl refuses them; a backslash, which browsers read as a
// slash, so that it could name another host or path than the one read here.
bool refusedCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || c == '\\';
}

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAsciiAlpha(s[0])) return false;
  for (char c : s)
    if (!isAsciiAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A name (letters, digits, "-", ".", "_", "~" and UTF-8 beyond ASCII, as libcurl takes them) or
// an IPv6 literal in brackets.
bool validHost(std::string_view h) {
  if (h.starts_with("[")) {
    if (h.size() < 4 || !h.ends_with("]")) return false;
    for (char c : h.substr(1, h.size() - 2))
      if (hexValue(c) < 0 && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : h)
    if (!isAsciiAlpha(c) && !isDigit(c) && c != '-' && c != '.' && c != '_' && c != '~' &&
        static_cast<unsigned char>(c) < 0x80)
      return false;
  return true;
}

bool validPort(std::string_view p) {
  if (p.size() > 5) return false;
  unsigned value = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

// A strict reading of the generic syntax: what the readers of a URL could disagree on (WinHTTP,
// a browser given the URL, libcurl on the other system) is refused rather than guessed.
Result<UrlParts> parseUrl(std::string_view text) {
  for (char c : text)
    if (refusedCharacter(c)) return fail("url: does not parse");
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon)))
    return fail("url: does not parse");
  UrlParts u;
  u.scheme = std::string(text.substr(0, colon));
  for (char& ch : u.scheme)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

  std::string_view rest = text.substr(colon + 3);
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  rest.remove_prefix(authorityEnd);

  const size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return fail("url: does not parse");
    u.hasUserInfo = true;
    const std::string_view info = authority.substr(0, at);
    u.user = std::string(info.substr(0, info.find(':')));
    authority.remove_prefix(at + 1);
  }
  const size_t hostEnd = authority.starts_with("[") ? authority.find(']') + 1 : authority.find(':');
  if (hostEnd == 0) return fail("url: does not parse");  // "[" without its "]"
  const std::string_view host = authority.substr(0, hostEnd);
  if (hostEnd < authority.size()) {
    if (authority[hostEnd] != ':') return fail("url: does not parse");
    u.port = std::string(authority.substr(hostEnd + 1));
  }
  if (!validHost(host) || !validPort(u.port)) return fail("url: does not parse");
  u.host = std::string(host);

  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    u.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  u.path = percentDecoded(withoutDotSegments(rest.empty() ? "/" : rest));
  if (u.host.empty()) return fail("url: no host");
  return u;
}

}  // namespace pelicove::platform
