/*
 * Turns bytes into Base64 or hexadecimal text and back. Both Base64 directions rest on one
 * alphabet: the encoder indexes it by 6-bit value, and the decoder uses the reverse table computed
 * from it at compile time. Decoding stops at the first fault it meets and returns an error, never
 * partial output. Base64 errors carry the byte offset of the fault, hexadecimal errors do not.
 */
#include "base/codec.h"

#include <array>

namespace pelicove {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";
// Lies outside the symbol values 0 to 63, so one lookup both maps a character and rejects it; '='
// is rejected here too.
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeBase64Table() {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kBase64Alphabet[i])] = i;
  return t;
}
constexpr auto kBase64Table = makeBase64Table();

std::string illegalBase64(size_t at) {
  return "illegal base64 data at input byte " + std::to_string(at);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64Encode(ByteView data) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // One byte left over gives two symbols and "==", two give three symbols and "="; the bits
    // without input stay zero. The single byte 0x4d becomes "TQ==".
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t q = 0; q < text.size(); q += 4) {
    // Index of the first byte of a quantum that is incomplete, as a truncated input reports it.
    if (text.size() - q < 4) {
      // An illegal character in the short tail is reported before the truncation itself, and '='
      // counts as one: "QQ=" fails at byte 2, "QQ" at byte 0.
      for (size_t j = q; j < text.size(); ++j) {
        if (kBase64Table[static_cast<uint8_t>(text[j])] == kInvalid) return fail(illegalBase64(j));
      }
      return fail(illegalBase64(q));
    }
    uint32_t v = 0;
    int symbols = 0;
    for (size_t j = q; j < q + 4; ++j) {
      char c = text[j];
      if (c == '=') {
        // Padding only completes the last quantum: "xx==" or "xxx=".
        size_t pos = j - q;
        bool last = q + 4 == text.size();
        if (!last || pos < 2) return fail(illegalBase64(j));
        if (pos == 2 && text[q + 3] != '=') return fail(illegalBase64(j + 1));
        // Leaves only the inner loop; symbols stays at 2 or 3 and so tells below how many bytes
        // the quantum holds.
        break;
      }
      uint8_t d = kBase64Table[static_cast<uint8_t>(c)];
      if (d == kInvalid) return fail(illegalBase64(j));
      // The first symbol fills bits 23 to 18, the fourth bits 5 to 0.
      v |= uint32_t{d} << (18 - 6 * symbols);
      ++symbols;
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (symbols >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
    if (symbols == 4) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string hexEncode(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xf];
  }
  return out;
}

Result<Bytes> hexDecode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  // Comparing i + 1 keeps empty text from wrapping below zero and leaves an unpaired last digit
  // for the check after the loop.
  for (; i + 1 < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return fail("encoding/hex: invalid byte");
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (i < text.size()) {
    // A bad digit is reported before the odd length, whichever comes first in the text.
    if (hexValue(text[i]) < 0) return fail("encoding/hex: invalid byte");
    return fail("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace pelicove
