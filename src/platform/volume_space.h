// How much room the volume under a folder has left: the receiver keeps a reserve free on the
// volumes it writes to.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace pelicove::platform {

struct VolumeSpace {
  uint64_t volume = 0;     // the same for every path on one volume
  int64_t freeBytes = 0;   // what this user may still write there
  int64_t totalBytes = 0;  // the volume's size
};

// The volume that holds path, or that would hold it: a path not made yet is looked up at its
// nearest existing parent. Errors: "statvfs <path>: <reason>".
Result<VolumeSpace> volumeSpace(const std::filesystem::path& path);

}  // namespace pelicove::platform
