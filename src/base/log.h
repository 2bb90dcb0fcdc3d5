// The one log: "pelicove.log" in the log folder, and its predecessor "pelicove.log.1". Once the
// log has grown beyond 2 MiB, at start or while running, it becomes the predecessor (replacing
// the older one) and a new log begins, so the two hold at most about 4 MiB. Every line starts
// with the local date and time with microseconds. Never log a secret.
//
// Only logf is base's own. Files, standard error and the local time belong to the system, so
// setupLogging, logLine and resetLogging are defined by the platform layer (platform/log.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/strformat.h"

namespace pelicove {

inline constexpr uintmax_t kLogRotateBytes = 2'097'152;

enum class LogRotation {
  Rotate,      // the receiver's own log: rotated at start and while running
  AppendOnly,  // a start that ends at once beside a running receiver, which owns the rotation
};

// Creates logDir (0700), rotates the log when it is larger than rotateAbove bytes and opens it
// for appending (0600). When that fails, lines go to standard error. Never fails. Tests shrink
// rotateAbove.
void setupLogging(const std::filesystem::path& logDir, LogRotation rotation = LogRotation::Rotate,
                  uintmax_t rotateAbove = kLogRotateBytes);
void logLine(std::string_view message);
void logf(const char* fmt, ...) PELICOVE_PRINTF(1, 2);
// Closes the log file and sends lines to standard error again (tests, end of process).
void resetLogging();

}  // namespace pelicove
