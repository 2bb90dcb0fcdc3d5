// The shell opens web and mail addresses with their handlers and folders with Explorer. Anything
// else is refused: "open" on a file name would run that file.
#include "platform/shell_open.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

constexpr int kNotFound = 2;    // ERROR_FILE_NOT_FOUND, as the shell reports it
constexpr int kNoHandler = 31;  // SE_ERR_NOASSOC
constexpr int kNotStarted = 0;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// A web or mail address whose handler gets it as one piece: no space, quote or control
// character that a handler's command line could split it at.
bool isAddress(std::string_view address) {
  const bool scheme = startsWithNoCase(address, "https://") ||
                      startsWithNoCase(address, "http://") || startsWithNoCase(address, "mailto:");
  return scheme && std::none_of(address.begin(), address.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u <= 0x20 || u == 0x7f || c == '"';
         });
}

// The folder as Explorer reads its one argument: a full path without the long-path prefix,
// which Explorer does not take, and in quotes unless it is a drive's root ("C:\"), whose
// closing backslash would escape the quote.
std::wstring explorerArgument(const std::wstring& full) {
  std::wstring path = full;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.size() == 3 && path[1] == L':') return path;
  return L"\"" + path + L"\"";
}

std::wstring fullPathOf(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return {};
  full.resize(got);
  return full;
}

int shellExecute(const wchar_t* file, const wchar_t* parameters) {
  // The shell's handlers may be COM objects that want a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE r = ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOW);
  if (SUCCEEDED(com)) CoUninitialize();
  const auto code = reinterpret_cast<INT_PTR>(r);
  return code > 32 ? 33 : static_cast<int>(code);
}

}  // namespace

// The shell hands the address over and returns: there is no opener to wait for, so neither
// `opener` nor the time-out applies.
int shellOpen(const std::string& address, const std::string&, std::chrono::milliseconds) {
  if (address.empty() || address.find('\0') != std::string::npos) return kNotStarted;
  if (isAddress(address)) return shellExecute(win::wideOf(address).c_str(), nullptr);
  if (address.find_first_of("\"\r\n") != std::string::npos) return kNotFound;
  const std::wstring full = fullPathOf(win::wideOf(address));
  if (full.empty()) return kNotFound;
  const DWORD attributes = GetFileAttributesW(win::longPath(std::filesystem::path(full)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kNotFound;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kNoHandler;
  return shellExecute(L"explorer.exe", explorerArgument(full).c_str());
}

}  // namespace pelicove::platform
