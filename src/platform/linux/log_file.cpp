/*
 * Writes log lines straight to a file descriptor, without buffering, and builds the timestamp that
 * can precede them. One class serves both an opened log file and standard error; the two differ
 * only in who closes the descriptor.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pelicove::platform {
namespace {

// Continues after short writes and interrupted calls. Other errors drop the rest of the line
// silently, as the caller gets no result.
void writeAllTo(int fd, std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

class FdLog final : public LogFile {
 public:
  FdLog(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdLog() override {
    if (owned_) ::close(fd_);
  }
  FdLog(const FdLog&) = delete;
  FdLog& operator=(const FdLog&) = delete;
  void writeLine(std::string_view line) override { writeAllTo(fd_, line); }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::string logLinePrefix() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm local {};
  localtime_r(&secs, &local);
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0. A prefix looks like "2024/03/05 14:07:09.000123 ".
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(tv.tv_usec));
  return buf;
}

std::unique_ptr<LogFile> openLogFile(const std::filesystem::path& path) {
  // With O_APPEND each write lands at the current end of the file, even if another descriptor has
  // extended it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<FdLog>(fd, true);
}

LogFile& standardErrorLog() {
  static FdLog standardError(STDERR_FILENO, false);
  return standardError;
}

}  // namespace pelicove::platform
