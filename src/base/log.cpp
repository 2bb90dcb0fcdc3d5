#include "base/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "base/strformat.h"
#include "platform/files.h"

namespace pelicove {
namespace {

std::mutex logMu;
int logFd = -1;  // -1: standard error

std::string linePrefix() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm local {};
  localtime_r(&secs, &local);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(tv.tv_usec));
  return buf;
}

void writeAllTo(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void closeLogLocked() {
  if (logFd >= 0) ::close(logFd);
  logFd = -1;
}

}  // namespace

void setupLogging(const std::filesystem::path& logDir) {
  namespace fs = std::filesystem;
  std::lock_guard lock(logMu);
  closeLogLocked();
  if (!platform::makeDirs(logDir, 0700)) return;

  fs::path file = logDir / "pelicove.log";
  fs::path previous = logDir / "pelicove.log.1";
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::remove(previous, ec);
    fs::rename(file, previous, ec);
  }

  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) logFd = fd;
}

void logLine(std::string_view message) {
  std::string line = linePrefix();
  line.append(message);
  line += '\n';
  std::lock_guard lock(logMu);
  // One write per line, so lines from several threads or processes never interleave.
  writeAllTo(logFd >= 0 ? logFd : STDERR_FILENO, line);
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vstrformat(fmt, args);
  va_end(args);
  logLine(text);
}

void resetLogging() {
  std::lock_guard lock(logMu);
  closeLogLocked();
}

}  // namespace pelicove
