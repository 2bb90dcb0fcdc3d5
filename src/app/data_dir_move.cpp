/*
 * Moves the data folder from its earlier place to the new one after taking the earlier folder's
 * instance lock. A rename is tried first; a copy through a staging folder follows only when the
 * rename reports two file systems. Outcomes other than Nothing carry lines for the caller to log.
 */
#include "app/data_dir_move.h"

#include <system_error>

#include "app/single_instance.h"
#include "base/utf8_path.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/instance_lock.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

// An error counts as no folder, so an earlier path that cannot be examined ends as Nothing, not as
// Failed.
bool isFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

DataDirMoveResult outcome(DataDirMove what, std::string line) {
  return {what, {std::move(line)}};
}

}  // namespace

DataDirMoveResult moveEarlierDataDir(const fs::path& earlier, const fs::path& dataDir,
                                     const FolderMoveOps& ops) {
  if (earlier.empty() || !isFolder(earlier)) return {};
  const std::string from = utf8Path(earlier);
  const std::string to = utf8Path(dataDir);
  platform::InstanceLockAttempt lock = platform::lockInstance(instanceLockPath(earlier));
  if (lock.heldElsewhere) {
    return outcome(DataDirMove::HeldElsewhere,
                   "earlier data folder " + from + " is in use by another receiver; not moved");
  }
  // Another start may have moved it away between the look and the lock.
  if (!isFolder(earlier)) return {};
  // Asked only after the second look, so a lock that failed because the folder had just gone is
  // not reported as a failure.
  if (!lock.lock) {
    return outcome(DataDirMove::Failed,
                   "earlier data folder " + from + " not moved: " + lock.problem);
  }
  // A check that fails counts as "exists": unless the place is known to be free, nothing is moved.
  if (auto there = platform::entryExists(dataDir); !there || *there) {
    return outcome(DataDirMove::LeftInPlace,
                   "earlier data folder " + from + " left in place: " + to + " already exists");
  }
  (void)platform::makeDirs(dataDir.parent_path(), 0700);
  const platform::FolderRename renamed = ops.rename(earlier, dataDir);
  if (renamed.moved) {
    return outcome(DataDirMove::Moved, "data folder moved from " + from + " to " + to);
  }
  if (!renamed.crossDevice) {
    return outcome(DataDirMove::Failed,
                   "earlier data folder " + from + " not moved: " + renamed.problem);
  }

  // The copy grows beside dataDir, so the last step is a rename between neighbours and a half-made
  // copy never bears the final name. "/d/pelicove" gives "/d/pelicove.moving".
  fs::path staging = dataDir;
  staging += ".moving";
  std::error_code ec;
  fs::remove_all(staging, ec);  // a copy an interrupted start left
  auto discard = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return outcome(DataDirMove::Failed,
                   "earlier data folder " + from + " not copied to " + to + ": " + why);
  };
  // ec still belongs to the remove_all above: leftovers that cannot be cleared must not mix with
  // the new copy.
  if (ec) return discard(platform::errorText(ec));
  if (auto copied = ops.copy(earlier, staging); !copied) return discard(copied.error());
  if (auto placed = platform::renameFolderNoReplace(staging, dataDir); !placed.moved) {
    return discard(placed.problem);
  }
  DataDirMoveResult result =
      outcome(DataDirMove::Copied, "data folder copied from " + from + " to " + to +
                                       " (another file system) and checked against the original");
  // The original goes only once the copy is in place. If removing it fails, the outcome stays
  // Copied and the log says so.
  fs::remove_all(earlier, ec);
  result.log.push_back(ec ? "earlier data folder " + from +
                                " not removed: " + platform::errorText(ec)
                          : "earlier data folder " + from + " removed");
  return result;
}

}  // namespace pelicove
