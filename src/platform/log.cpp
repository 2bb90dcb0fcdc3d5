// The log of base/log.h over the system's log files (platform/log_file.h).
#include <mutex>
#include <string>
#include <system_error>

#include "base/log.h"
#include "platform/files.h"
#include "platform/log_file.h"

namespace pelicove {
namespace {

std::mutex logMu;
std::unique_ptr<platform::LogFile> logFile;  // null: standard error

}  // namespace

void setupLogging(const std::filesystem::path& logDir) {
  namespace fs = std::filesystem;
  std::lock_guard lock(logMu);
  logFile.reset();
  if (!platform::makeDirs(logDir, 0700)) return;

  fs::path file = logDir / "pelicove.log";
  fs::path previous = logDir / "pelicove.log.1";
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::remove(previous, ec);
    fs::rename(file, previous, ec);
  }
  logFile = platform::openLogFile(file);
}

void logLine(std::string_view message) {
  std::string line = platform::logLinePrefix();
  line.append(message);
  line += '\n';
  std::lock_guard lock(logMu);
  (logFile ? *logFile : platform::standardErrorLog()).writeLine(line);
}

void resetLogging() {
  std::lock_guard lock(logMu);
  logFile.reset();
}

}  // namespace pelicove
