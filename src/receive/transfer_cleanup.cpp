#include "receive/transfer_cleanup.h"

namespace pelicove {

void cleanupOldTransfers(const std::filesystem::path& dataDir,
                         std::filesystem::file_time_type now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dataDir / "Transfers", ec);
  if (ec) return;
  const auto maxAge = std::chrono::hours(168);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code entryEc;
    // A symbolic link is not a transfer folder: never follow one out of the state folder.
    if (!it->is_directory(entryEc) || it->is_symlink(entryEc)) continue;
    auto modified = it->last_write_time(entryEc);
    if (entryEc || now - modified <= maxAge) continue;
    fs::remove_all(it->path(), entryEc);
  }
}

}  // namespace pelicove
