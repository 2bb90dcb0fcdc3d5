// The data folder has no earlier place on Windows, so nothing is ever moved here.
#include "platform/folder_move.h"

namespace pelicove::platform {

FolderRename renameFolderNoReplace(const std::filesystem::path&, const std::filesystem::path&) {
  return {.moved = false, .crossDevice = false, .problem = "folder moves are not used here"};
}

Status copyFolderVerified(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("folder moves are not used here");
}

}  // namespace pelicove::platform
