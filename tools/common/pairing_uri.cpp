/*
 * Writes and reads the pairing link. Formatting percent-encodes each value, and parsing splits the
 * query before decoding, so an encoded '&' or '=' inside a value cannot break a pair apart. Fields
 * are collected first and checked after the loop, which lets them come in any order and makes a
 * missing one fail its check as an empty string.
 */
#include "common/pairing_uri.h"

#include <cctype>

#include "base/ids.h"
#include "base/text.h"

namespace pelicove::tools {
namespace {

constexpr std::string_view kPrefix = "pelicove://pair?";

bool unreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' ||
         c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (unreserved(c)) {
      out += c;
    } else {
      // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15: 0xE9 becomes "%E9".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails, while "%41"
    // passes.
    if (i + 2 >= text.size()) return fail("bad percent escape");
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return fail("bad percent escape");
    out += static_cast<char>(hi * 16 + lo);
    // Steps over the two digits; the loop's own increment passes the '%'.
    i += 2;
  }
  return out;
}

std::string formatPairingURI(const PairingURI& uri) {
  return std::string(kPrefix) + "v=5&service=" + percentEncode(uri.service) +
         "&session=" + percentEncode(uri.session) + "&code=" + percentEncode(uri.code);
}

Result<PairingURI> parsePairingURI(std::string_view text) {
  if (text.size() > 2048) return fail("pairing link too long");
  if (text.size() < kPrefix.size() || !equalFoldAscii(text.substr(0, kPrefix.size()), kPrefix))
    return fail("not a Pelicove pairing link");
  PairingURI out;
  std::string version;
  std::string_view query = text.substr(kPrefix.size());
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    // Pieces without '=' are skipped, including the empty one that "&&" leaves.
    if (eq == std::string_view::npos) continue;
    // Decoded before the key is looked at, so a bad escape fails the link even under an unknown
    // key. When a key repeats, the last value wins.
    auto value = percentDecode(pair.substr(eq + 1));
    if (!value) return value.takeError();
    std::string_view key = pair.substr(0, eq);
    if (key == "v")
      version = *value;
    else if (key == "service")
      out.service = *value;
    else if (key == "session")
      out.session = *value;
    else if (key == "code")
      out.code = *value;
  }
  if (version != "5") return fail("unsupported pairing link version");
  if (out.service.size() < 9 ||
      !equalFoldAscii(std::string_view(out.service).substr(0, 8), "https://"))
    return fail("pairing link has no https service");
  if (!safeID(out.session)) return fail("pairing link has a bad session id");
  bool codeOK = out.code.size() >= 8 && out.code.size() <= 128;
  for (char c : out.code) {
    codeOK = codeOK && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_');
  }
  if (!codeOK) return fail("pairing link has a bad code");
  return out;
}

}  // namespace pelicove::tools
