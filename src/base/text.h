#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelicove {

// Trims ASCII and Unicode white space as Go's strings.TrimSpace does for the ASCII range.
std::string_view trimSpace(std::string_view s);
// A program's output as the token or text it stands for: trimSpace, then a UTF-8 byte-order mark
// at its start dropped (PowerShell writes one first when its console speaks UTF-8), trimmed again.
std::string_view trimOutput(std::string_view s);
bool validUTF8(std::string_view s);
// The code point starting at s[i] (i < s.size()), i moved past it; for a byte that starts no
// valid sequence (truncated, overlong, a surrogate, beyond U+10FFFF), nothing, i moved by one.
std::optional<char32_t> decodeUTF8(std::string_view s, size_t& i);
// ASCII letters only: anything beyond ASCII keeps its case.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string asciiLower(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);
// Outside text made fit for one line of a terminal or the log: control characters become spaces
// and the text is cut to at most maxBytes (not inside a UTF-8 sequence), "…" marking the cut.
std::string oneLine(std::string_view s, size_t maxBytes);
// Lexical path cleaning: repeated separators collapsed, "." removed, ".." resolved against the
// element before it, no trailing separator except after the root. Touches no disk.
std::string cleanPath(std::string_view path);

}  // namespace pelicove
