/*
 * Converts text between UTF-8 and UTF-16 with the Win32 converters and builds the path and error
 * strings on top. Each conversion calls the converter twice, first without an output buffer to
 * learn the length, then to fill a string of that length. When the length call returns 0 the
 * result is an empty string, so callers get no separate error.
 */
#include "platform/windows/wide.h"

#include <algorithm>

namespace pelicove::platform::win {

std::wstring wideOf(std::string_view utf8) {
  // The converter treats an input length of 0 as an error, so empty text is answered without
  // calling it.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8Of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string utf8Of(const std::filesystem::path& path) {
  return utf8Of(std::wstring_view(path.native()));
}

std::wstring longPath(const std::filesystem::path& path) {
  std::wstring p = path.native();
  // Comes first so that //?/C:/a is also recognised as already prefixed by the next test. Windows
  // does not turn slashes into backslashes itself once the prefix is there.
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.rfind(L"\\\\?\\", 0) == 0) return p;
  const DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
    // n counts the terminating NUL and got does not: for C:\a.txt n is 9 and got is 8. A got of n
    // or more means the buffer no longer sufficed, and p is left as it was.
    if (got > 0 && got < n) {
      full.resize(got);
      p = std::move(full);
    }
  }
  // The share's own two backslashes are dropped: \\server\share becomes \\?\UNC\server\share.
  if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
  return L"\\\\?\\" + p;
}

std::wstring longPath(std::string_view utf8) {
  return longPath(std::filesystem::path(wideOf(utf8)));
}

std::string windowsErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = utf8Of(std::wstring_view(buffer, n));
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) return "windows error " + std::to_string(code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string windowsErrorText(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += windowsErrorText(code);
  return text;
}

}  // namespace pelicove::platform::win
