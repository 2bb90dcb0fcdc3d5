// Moving a whole folder to a new place: a rename within one file system, a copy read back
// against its source across two.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace pelicove::platform {

struct FolderRename {
  bool moved = false;
  // The two places lie on different file systems: no rename can move the folder.
  bool crossDevice = false;
  std::string problem;  // why it did not move
};

// Renames the folder from to to only when nothing has that name yet; both parents' entries are
// flushed to disk.
FolderRename renameFolderNoReplace(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Copies the tree at from into the new folder to (which must not exist yet): folders, regular
// files and symbolic links, with their permission bits. Each file is flushed to disk and read
// back against its source byte for byte, each folder flushed. Sockets, pipes and devices are
// left out (a running program's socket is no data). On failure the partial copy stays for the
// caller to remove.
Status copyFolderVerified(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pelicove::platform
