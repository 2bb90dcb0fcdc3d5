// The system's side of the log (base/log.h): the local-time prefix of a line and the files a
// line is written to, each line in one write so that lines from several threads or processes
// never interleave.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pelicove::platform {

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Failures are dropped: a log line has nowhere else to go.
  virtual void writeLine(std::string_view line) = 0;
};

// "2024/01/31 23:59:59.123456 ": the local date and time now, with microseconds.
std::string logLinePrefix();
// Opens path for appending, creating it with mode 0600; nullptr when it cannot.
std::unique_ptr<LogFile> openLogFile(const std::filesystem::path& path);
LogFile& standardErrorLog();

}  // namespace pelicove::platform
