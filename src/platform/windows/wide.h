// The Windows side of the seams speaks UTF-16; the core speaks UTF-8. Every conversion between
// them, and every path handed to a file API, goes through here.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace pelicove::platform::win {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar makes it.
std::wstring wideOf(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf8Of(std::wstring_view wide);
std::string utf8Of(const std::filesystem::path& path);

// A path for the file APIs: absolute, with the "\\?\" prefix ("\\?\UNC\" for a share) so that
// paths beyond MAX_PATH work, separators made backslashes.
std::wstring longPath(std::string_view utf8);
std::wstring longPath(const std::filesystem::path& path);

// The system's text for a Win32 error code, lower-cased first letter, without the trailing
// full stop and line break: "the system cannot find the file specified".
std::string windowsErrorText(DWORD code);
// "<op> <path>: <reason>" for a Win32 error code.
std::string windowsErrorText(std::string_view op, std::string_view path, DWORD code);

}  // namespace pelicove::platform::win
