// Sample photos for demos: small PNG pictures in camera-roll folders, two of them with the same
// name (the receiver must keep both), and optionally one large video-sized file.
#pragma once

#include <filesystem>
#include <vector>

#include "base/result.h"

namespace pelicove::phone {

// Returns the files made, in the order a phone would send them.
Result<std::vector<std::filesystem::path>> makeSamples(const std::filesystem::path& dir, int photos,
                                                       int bigMiB);

}  // namespace pelicove::phone
