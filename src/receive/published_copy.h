// Recognising a file that is already published: a run that died between publishing a file and
// saving its state leaves the file at its final path with nothing recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelicove {

// The SHA-256 of the regular file at path when it holds exactly size bytes and, when expected is
// not empty, those bytes hash to expected; none otherwise.
std::optional<std::string> publishedCopyHash(const std::string& path, int64_t size,
                                             std::string_view expected);

}  // namespace pelicove
