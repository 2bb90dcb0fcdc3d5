// Executable path, host name, environment and the logon Run value.
#include "platform/system.h"

#include <string>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"Pelicove";

// A path may exceed MAX_PATH: the buffer grows until the whole name fits.
std::wstring moduleFileName() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

// Short (8.3) components are spelt out, so the path matches the one the user sees.
std::wstring longNameOf(const std::wstring& path) {
  const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetLongPathNameW(path.c_str(), full.data(), n);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return full;
}

}  // namespace

Result<std::filesystem::path> executablePath() {
  const std::wstring name = moduleFileName();
  if (name.empty()) return fail("executable path: " + win::windowsErrorText(GetLastError()));
  return std::filesystem::path(longNameOf(name));
}

Result<std::string> hostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return fail("host name: " + win::windowsErrorText(GetLastError()));
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
    return fail("host name: " + win::windowsErrorText(GetLastError()));
  }
  name.resize(size);
  return win::utf8Of(std::wstring_view(name));
}

std::string computerName() {
  auto name = hostName();
  if (!name || name->empty()) return "Windows PC";
  return *name;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e != L'\0';) {
    const std::wstring_view entry(e);
    e += entry.size() + 1;
    // "=C:=C:\dir" entries are the current folder per drive, not variables.
    const size_t eq = entry.find(L'=', 1);
    if (entry.front() == L'=' || eq == std::wstring_view::npos) continue;
    // Windows does not tell names apart by case ("Path", "PATH"): the core asks in capitals.
    std::string name = win::utf8Of(entry.substr(0, eq));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    env[std::move(name)] = win::utf8Of(entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

// The Run value of the current user: configDir plays no part on Windows.
void ensureAutoStart(const std::filesystem::path&, const std::filesystem::path& exe) {
  if (exe.empty()) return;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring value = L"\"" + exe.lexically_normal().make_preferred().native() + L"\"";
  // The byte count takes the terminating zero in.
  (void)RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void removeAutoStart(const std::filesystem::path&) {
  (void)RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
}

bool followsFreedesktop() {
  return false;
}

}  // namespace pelicove::platform
