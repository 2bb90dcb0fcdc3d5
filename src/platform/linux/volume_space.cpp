/*
 * Reports a volume's identity, free and total bytes for a path that may not exist yet, by climbing
 * to the nearest ancestor the system can examine.
 */
#include "platform/volume_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

// Dividing first keeps the product from overflowing: with 4096-byte blocks, 2^51 blocks or more
// give the int64_t maximum.
int64_t clampedProduct(uint64_t blocks, uint64_t blockSize) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (blockSize != 0 && blocks > kMax / blockSize) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * blockSize);
}

}  // namespace

Result<VolumeSpace> volumeSpace(const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  for (;;) {
    struct statvfs vfs {};
    struct stat st {};
    if (::statvfs(at.c_str(), &vfs) == 0 && ::stat(at.c_str(), &st) == 0) {
      VolumeSpace v;
      v.volume = static_cast<uint64_t>(st.st_dev);
      v.freeBytes = clampedProduct(vfs.f_bavail, vfs.f_frsize);
      v.totalBytes = clampedProduct(vfs.f_blocks, vfs.f_frsize);
      return v;
    }
    // Saved at once, as the path calls below may change errno.
    const int err = errno;
    const auto parent = at.parent_path();
    // A folder not made yet, perhaps under a file's name: its volume is its parent's.
    if ((err != ENOENT && err != ENOTDIR) || parent.empty() || parent == at)
      return fail(osErrorText("statvfs", at.string(), err));
    // For /data/new/x with only /data present, two steps up reach /data.
    at = parent;
  }
}

}  // namespace pelicove::platform
