// Earlier builds kept the data folder where Windows keeps it (home/AppData/Local/Pelicove) on
// every system; start-up moves one found there to the desktop's own place once, before it takes
// the data folder's instance lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/folder_move.h"

namespace pelicove {

enum class DataDirMove {
  Nothing,        // no earlier folder
  Moved,          // renamed into place
  Copied,         // copied across file systems, checked, and the earlier one removed
  LeftInPlace,    // the new folder exists already: nothing is merged over it
  Failed,         // not moved; the earlier folder is as it was
  HeldElsewhere,  // a receiver runs with the earlier folder, or another start is moving it
};

struct DataDirMoveResult {
  DataDirMove outcome = DataDirMove::Nothing;
  // For the log, which lives in the data folder and so begins only after the move.
  std::vector<std::string> log;
};

// The moves themselves; tests make the rename fail as across file systems.
struct FolderMoveOps {
  std::function<platform::FolderRename(const std::filesystem::path&, const std::filesystem::path&)>
      rename = platform::renameFolderNoReplace;
  std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> copy =
      platform::copyFolderVerified;
};

// Moves earlier to dataDir under earlier's instance lock, so a receiver of an earlier build that
// still runs there, or a second start at the same moment, never sees its folder go. A rename
// when both lie on one file system; otherwise a copy beside dataDir ("<dataDir>.moving"), read
// back against the original and flushed, renamed into place, and then the earlier folder removed.
DataDirMoveResult moveEarlierDataDir(const std::filesystem::path& earlier,
                                     const std::filesystem::path& dataDir,
                                     const FolderMoveOps& ops = {});

}  // namespace pelicove
