/*
 * Maps transfer ids to folders under one root, and reads, writes and ages out what they hold.
 * Saving encodes the state, makes sure the folder exists and then writes the file; reading reports
 * a missing file and an undecodable one as two distinct failures. The start-up scan and the
 * clean-up share one directory walk, which ends quietly on a listing error.
 */
#include "transfer/transfer_store.h"

#include <system_error>

#include "base/utf8_path.h"
#include "platform/files.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "state.json";

}  // namespace

TransferStore::TransferStore(const fs::path& dataDir) : root_(dataDir / "Transfers") {}

fs::path TransferStore::dir(const std::string& transferID) const {
  return root_ / transferID;
}

std::string TransferStore::partPath(const std::string& transferID,
                                    const std::string& fileID) const {
  return utf8Path(dir(transferID) / (fileID + ".part"));
}

Status TransferStore::ensureRoot() const {
  return platform::makeDirs(root_, 0700);
}

Status TransferStore::ensureDir(const std::string& transferID) const {
  return platform::makeDirs(dir(transferID), 0700);
}

Result<transferState> TransferStore::read(const std::string& transferID) const {
  auto text = platform::readFile(dir(transferID) / kStateFile);
  if (!text) return fail("transfer state not found");
  auto state = decodeTransferState(*text);
  if (!state) return fail("transfer state unreadable");
  return state;
}

Status TransferStore::save(const transferState& t) const {
  return saveText(t.TransferID, encodeTransferState(t));
}

Status TransferStore::saveText(const std::string& transferID, std::string_view text) const {
  // The file is written inside this folder, so a failure here returns before any earlier state is
  // touched.
  if (auto st = ensureDir(transferID); !st) return st;
  return platform::atomicWriteFile(dir(transferID) / kStateFile, text, 0600);
}

void TransferStore::forEachStateText(
    const std::function<void(std::string_view text)>& visit) const {
  forEachFolder([&visit](const fs::directory_entry& folder) {
    if (auto text = platform::readFile(folder.path() / kStateFile)) visit(*text);
  });
}

void TransferStore::removeOlderThan(fs::file_time_type now, std::chrono::hours maxAge) const {
  forEachFolder([&](const fs::directory_entry& folder) {
    std::error_code ec;
    // A symbolic link is not a transfer folder: never follow one out of the state folder.
    if (folder.is_symlink(ec)) return;
    auto modified = folder.last_write_time(ec);
    // A folder exactly maxAge old stays, and so does one whose time cannot be read.
    if (ec || now - modified <= maxAge) return;
    fs::remove_all(folder.path(), ec);
  });
}

void TransferStore::forEachFolder(
    const std::function<void(const fs::directory_entry&)>& visit) const {
  std::error_code ec;
  // A missing root sets ec, so the loop visits nothing.
  fs::directory_iterator it(root_, ec);
  // Stepped with an error code: a folder vanishing mid-listing must not throw.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    // is_directory follows symbolic links, so a link to a folder reaches visit too;
    // removeOlderThan therefore checks for links itself.
    if (it->is_directory(typeError)) visit(*it);
  }
}

}  // namespace pelicove
