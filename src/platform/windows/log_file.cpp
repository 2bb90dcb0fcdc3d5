#include "platform/log_file.h"

#include <chrono>
#include <cstdio>

#include "platform/local_time.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::longPath;
using win::wideOf;

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts each write at the end of the file
// as one piece, so lines of several processes never interleave.
class AppendLog final : public LogFile {
 public:
  explicit AppendLog(HANDLE h) : h_(h) {}
  ~AppendLog() override { CloseHandle(h_); }
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;
  void writeLine(std::string_view line) override {
    DWORD n = 0;
    (void)WriteFile(h_, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }

 private:
  HANDLE h_;
};

// Looked up at each line: a window program has no standard error until one is given to it.
class StandardErrorLog final : public LogFile {
 public:
  void writeLine(std::string_view line) override {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
      // A console shows UTF-16; bytes would be read in its code page.
      const std::wstring wide = wideOf(line);
      (void)WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &n, nullptr);
      return;
    }
    (void)WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }
};

}  // namespace

std::string logLinePrefix() {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::floor<std::chrono::microseconds>(now.time_since_epoch());
  const auto wall = micros + std::chrono::seconds(localOffsetAt(now));
  const auto days = std::chrono::floor<std::chrono::days>(wall);
  const std::chrono::year_month_day date{std::chrono::sys_days(days)};
  const std::chrono::hh_mm_ss clock{wall - days};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02d:%02d:%02d.%06lld ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return buf;
}

std::unique_ptr<LogFile> openLogFile(const std::filesystem::path& path) {
  // Shared for deletion, so the log can be renamed aside while it is open. Modes have no direct
  // equivalent: the log lives in the user's profile, which only that user can read.
  HANDLE h = CreateFileW(longPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<AppendLog>(h);
}

LogFile& standardErrorLog() {
  static StandardErrorLog standardError;
  return standardError;
}

}  // namespace pelicove::platform
