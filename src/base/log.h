// The one log: "pelicove.log" in the log folder, rotated once at start beyond 2 MiB. Every line
// starts with the local date and time with microseconds. Never log a secret.
//
// Only logf is base's own. Files, standard error and the local time belong to the system, so
// setupLogging, logLine and resetLogging are defined by the platform layer (platform/log.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pelicove {

inline constexpr uintmax_t kLogRotateBytes = 2'097'152;

// Creates logDir (0700), rotates the log when it is larger than 2 MiB and opens it for appending
// (0600). When that fails, lines go to standard error. Never fails.
void setupLogging(const std::filesystem::path& logDir);
void logLine(std::string_view message);
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes the log file and sends lines to standard error again (tests, end of process).
void resetLogging();

}  // namespace pelicove
