/*
 * Deletes a partial file by trying again after a pause that grows with each failure; the
 * one-argument form only supplies a real sleep to the other, which holds the loop.
 */
#include "receive/remove_part.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/utf8_path.h"

namespace pelicove {

namespace {
constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kStep{40};
}  // namespace

void removePartWithRetry(const std::string& path) {
  removePartWithRetry(path, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

void removePartWithRetry(const std::string& path,
                         const std::function<void(std::chrono::milliseconds)>& wait) {
  if (path.empty()) return;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::error_code ec;
    std::filesystem::remove(pathFromUtf8(path), ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return;
    // The last failure waits too, so a file held throughout costs the caller 40+80+120+160+200 =
    // 600 ms before the log line.
    wait(kStep * attempt);
  }
  logf("could not remove partial file after cancel: %s", path.c_str());
}

}  // namespace pelicove
