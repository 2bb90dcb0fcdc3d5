// The core keeps paths as UTF-8 text. A std::filesystem::path made from a narrow string, and its
// string(), speak the system's narrow encoding: UTF-8 on Linux, but a code page on Windows (byte
// by byte with MinGW's library), which would mangle "Jörg" or "照片" in a folder or a received
// file's name. Every conversion between a path and its text goes through here; none throws,
// where the library's own UTF-8 conversions throw on a sequence they cannot convert.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelicove {

// On Windows an invalid UTF-8 sequence becomes U+FFFD; on Linux the bytes are kept as they are.
std::filesystem::path pathFromUtf8(std::string_view utf8);
// On Windows an unpaired surrogate becomes U+FFFD; on Linux the bytes are kept as they are.
std::string utf8Path(const std::filesystem::path& path);

// The two encodings of each other, as Windows paths need them; an invalid UTF-8 sequence and an
// unpaired surrogate become U+FFFD.
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace pelicove
