#include "receive/stream_transfer.h"

#include <algorithm>

namespace pelicove {

Status saveTransferState(rxContext& ctx, const transferState& t) {
  ctx.progressSaves.settle();
  return ctx.engine.transfers.save(t);
}

Status saveTransfer(rxContext& ctx) {
  if (!ctx.transfer) return {};
  return saveTransferState(ctx, *ctx.transfer);
}

void saveTransferProgress(rxContext& ctx) {
  if (ctx.transfer)
    ctx.progressSaves.saveLater(ctx.transfer->TransferID, encodeTransferState(*ctx.transfer));
}

Result<transferState> readTransferState(rxContext& ctx, const std::string& transferID) {
  ctx.progressSaves.settle();
  return ctx.engine.transfers.read(transferID);
}

fileState* findFile(rxContext& ctx, const std::string& id) {
  if (!ctx.transfer) return nullptr;
  auto& files = ctx.transfer->Files;
  const size_t n = files.size();
  // From where the last search ended, round to it: a transfer in order looks at one file.
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (ctx.nextFile + k) % n;
    if (files[i].ID == id) {
      ctx.nextFile = i + 1;
      return &files[i];
    }
  }
  return nullptr;
}

bool allCompleted(const transferState& t) {
  // From the end: a transfer received in order keeps its unfinished files there.
  return std::none_of(t.Files.rbegin(), t.Files.rend(),
                      [](const fileState& f) { return !f.Completed; });
}

}  // namespace pelicove
