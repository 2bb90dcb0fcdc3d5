// Received photos and videos dated when they were taken, so a file manager sorting by date shows
// a year of photos sent in one evening as that year.
#pragma once

#include <string>
#include <string_view>

namespace pelicove {

// Gives the verified file at path the time its photo or video was taken, read from its own
// bytes, as its modification time; a file without a plausible date keeps its arrival time.
// Never fails the file: a read or a setting that fails is logged in one line.
void stampCaptureTime(const std::string& path, std::string_view transferID,
                      std::string_view fileID);
// A copy made to publish a stamped file keeps its date.
void keepCaptureTime(const std::string& from, const std::string& to);

}  // namespace pelicove
