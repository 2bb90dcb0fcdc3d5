// The log of base/log.h over the system's log files (platform/log_file.h).
#include <mutex>
#include <string>
#include <system_error>

#include "base/log.h"
#include "platform/files.h"
#include "platform/log_file.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

std::mutex logMu;
std::unique_ptr<platform::LogFile> logFile;  // null: standard error
fs::path logPath;                            // of logFile
bool rotating = false;                       // rotate logFile while running
uintmax_t rotateAbove = kLogRotateBytes;
uintmax_t logSize = 0;  // logFile's size as this process has seen it grow

fs::path previousOf(const fs::path& file) {
  fs::path previous = file;
  previous += ".1";
  return previous;
}

// The log becomes its predecessor, replacing the older one; false when it could not.
bool rotate(const fs::path& file) {
  std::error_code ec;
  fs::remove(previousOf(file), ec);
  fs::rename(file, previousOf(file), ec);
  return !ec;
}

void openLocked() {
  logFile = platform::openLogFile(logPath);
  std::error_code ec;
  logSize = logFile ? fs::file_size(logPath, ec) : 0;
  if (ec) logSize = 0;
}

}  // namespace

void setupLogging(const fs::path& logDir, LogRotation rotation, uintmax_t limit) {
  std::lock_guard lock(logMu);
  logFile.reset();
  rotating = false;
  if (!platform::makeDirs(logDir, 0700)) return;

  logPath = logDir / "pelicove.log";
  rotateAbove = limit;
  rotating = rotation == LogRotation::Rotate;
  std::error_code ec;
  auto size = fs::file_size(logPath, ec);
  if (rotating && !ec && size > rotateAbove) rotate(logPath);
  openLocked();
}

void logLine(std::string_view message) {
  std::string line = platform::logLinePrefix();
  line.append(message);
  line += '\n';
  std::lock_guard lock(logMu);
  // As at start: a log grown beyond the limit gives way to a new one, one of exactly the limit
  // is appended to.
  if (logFile && rotating && logSize > rotateAbove) {
    logFile.reset();
    const bool rotated = rotate(logPath);
    openLocked();
    // A failed rotation is ignored: the log keeps growing, tried again after another limit.
    if (!rotated) logSize = 0;
  }
  (logFile ? *logFile : platform::standardErrorLog()).writeLine(line);
  if (logFile) logSize += line.size();
}

void resetLogging() {
  std::lock_guard lock(logMu);
  logFile.reset();
  rotating = false;
}

}  // namespace pelicove
