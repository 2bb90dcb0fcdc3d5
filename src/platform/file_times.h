// A file's times as the file manager shows them.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace pelicove::platform {

// Sets path's modification time, and the creation time on Windows; the access time stays.
// "set file time <path>: <reason>".
Status setCaptureTime(const std::string& path, std::chrono::system_clock::time_point when);
// Gives to the modification time (and on Windows the creation time) that from has.
Status copyCaptureTime(const std::string& from, const std::string& to);

}  // namespace pelicove::platform
