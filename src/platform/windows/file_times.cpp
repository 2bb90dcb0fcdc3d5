#include "platform/file_times.h"

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::longPath;
using win::windowsErrorText;

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

// Backup semantics let a folder be opened too; only the attributes are asked for, so a reader
// or writer holding the file does not refuse it.
HANDLE openAttributes(const std::string& path, DWORD access) {
  return CreateFileW(longPath(std::string_view(path)).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// File managers show the creation time as "Date created" and sort by either: both are set; the
// access time stays as it is (a null pointer leaves it).
Status setTimes(const std::string& path, const FILETIME& created, const FILETIME& modified) {
  HANDLE h = openAttributes(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE)
    return fail(windowsErrorText("set file time", path, GetLastError()));
  const bool ok = SetFileTime(h, &created, nullptr, &modified);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return fail(windowsErrorText("set file time", path, err));
  return {};
}

}  // namespace

Status setCaptureTime(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 +
      kTicksFrom1601To1970;
  if (ticks < 0) return fail(windowsErrorText("set file time", path, ERROR_INVALID_PARAMETER));
  FILETIME t{};
  t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return setTimes(path, t, t);
}

Status copyCaptureTime(const std::string& from, const std::string& to) {
  HANDLE h = openAttributes(from, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsErrorText("stat", from, GetLastError()));
  FILETIME created{};
  FILETIME modified{};
  const bool ok = GetFileTime(h, &created, nullptr, &modified);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return fail(windowsErrorText("stat", from, err));
  return setTimes(to, created, modified);
}

}  // namespace pelicove::platform
