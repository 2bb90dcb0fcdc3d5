/*
 * Answers the tests' questions about files, error texts and the time zone with one implementation
 * for Windows and one for POSIX systems. File queries report failure through their result instead
 * of failing the test: a path that cannot be read gives modification time 0, no creation time and
 * an empty identity. Two unreadable paths therefore compare as equal identities.
 */
#include "os_files.h"

#include <time.h>

#include <cstdlib>

#ifdef _WIN32
#include "platform/windows/wide.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"
#endif

namespace pelicove::testing {
namespace {

// Null removes TZ, which hands the choice back to the system's zone. The tzset call makes the C
// runtime reread the variable.
void setZone(const char* tz) {
#ifdef _WIN32
  ::_putenv_s("TZ", tz ? tz : "");
  ::_tzset();
#else
  if (tz)
    ::setenv("TZ", tz, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
#endif
}

}  // namespace

ScopedZone::ScopedZone(const char* tz) {
  // Copied before setZone, since changing the environment can invalidate getenv's pointer. An
  // unset TZ stays nullopt, so the destructor unsets it again.
  if (const char* old = std::getenv("TZ")) old_ = old;
  setZone(tz);
}

ScopedZone::~ScopedZone() {
  setZone(old_ ? old_->c_str() : nullptr);
}

#ifdef _WIN32

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

int64_t unixSeconds(const FILETIME& t) {
  // FILETIME counts 100 ns ticks from 1601. 116,444,736,015,000,000 ticks give 11,644,473,601
  // whole seconds, hence Unix second 1; the half second is dropped.
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

HANDLE openAttributes(const std::filesystem::path& path) {
  // Backup semantics let CreateFileW open folders too, and sharing everything admits files others
  // hold open.
  return CreateFileW(platform::win::longPath(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string missingFileText() {
  return platform::win::windowsErrorText(ERROR_FILE_NOT_FOUND);
}
std::string missingFolderText() {
  return platform::win::windowsErrorText(ERROR_PATH_NOT_FOUND);
}
std::string existingFileText() {
  return platform::win::windowsErrorText(ERROR_FILE_EXISTS);
}
int64_t processID() {
  return GetCurrentProcessId();
}
std::string unwritableFolder() {
  return "Z:\\proc";
}

FileTimes fileTimes(const std::filesystem::path& path) {
  FileTimes times;
  HANDLE h = openAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return times;
  FILETIME created{};
  FILETIME modified{};
  if (GetFileTime(h, &created, nullptr, &modified)) {
    times.modified = unixSeconds(modified);
    times.created = unixSeconds(created);
  }
  CloseHandle(h);
  return times;
}

std::string fileIdentity(const std::filesystem::path& path) {
  HANDLE h = openAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  std::string id;
  // An index is unique only within its volume, so the serial number goes in front.
  if (GetFileInformationByHandle(h, &info))
    id = std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  CloseHandle(h);
  return id;
}

#else

std::string missingFileText() {
  return platform::errorText(ENOENT);
}
std::string missingFolderText() {
  return platform::errorText(ENOENT);
}
std::string existingFileText() {
  return platform::errorText(EEXIST);
}
int64_t processID() {
  return ::getpid();
}
std::string unwritableFolder() {
  return "/proc";
}

FileTimes fileTimes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // This stat structure has no creation time, so created stays empty.
  return {st.st_mtim.tv_sec, std::nullopt};
}

std::string fileIdentity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

#endif

}  // namespace pelicove::testing
