/*
 * Saves a transfer's state in a folder named by its id and answers simple questions about the
 * stream's current transfer.
 */
#include "receive/transfer_store.h"

#include "platform/files.h"

namespace pelicove {

std::filesystem::path transferDir(const std::filesystem::path& dataDir,
                                  const std::string& transferID) {
  return dataDir / "Transfers" / transferID;
}

Status saveTransferState(rxContext& ctx, const transferState& t) {
  const auto dir = transferDir(ctx.app.dataDir, t.TransferID);
  if (auto st = platform::makeDirs(dir, 0700); !st) return st;
  return platform::atomicWriteFile(dir / "state.json", encodeTransferState(t), 0600);
}

Status saveTransfer(rxContext& ctx) {
  if (!ctx.transfer) return {};
  return saveTransferState(ctx, *ctx.transfer);
}

fileState* findFile(rxContext& ctx, const std::string& id) {
  if (!ctx.transfer) return nullptr;
  for (auto& f : ctx.transfer->Files) {
    // Points into the Files vector, so adding or removing files can leave it dangling.
    if (f.ID == id) return &f;
  }
  return nullptr;
}

bool allCompleted(const transferState& t) {
  for (const auto& f : t.Files) {
    if (!f.Completed) return false;
  }
  // A transfer without files counts as complete.
  return true;
}

}  // namespace pelicove
