#include "receive/stream_transfer.h"

namespace pelicove {

Status saveTransferState(rxContext& ctx, const transferState& t) {
  return ctx.app.transfers.save(t);
}

Status saveTransfer(rxContext& ctx) {
  if (!ctx.transfer) return {};
  return saveTransferState(ctx, *ctx.transfer);
}

Result<transferState> readTransferState(rxContext& ctx, const std::string& transferID) {
  return ctx.app.transfers.read(transferID);
}

fileState* findFile(rxContext& ctx, const std::string& id) {
  if (!ctx.transfer) return nullptr;
  for (auto& f : ctx.transfer->Files) {
    if (f.ID == id) return &f;
  }
  return nullptr;
}

bool allCompleted(const transferState& t) {
  for (const auto& f : t.Files) {
    if (!f.Completed) return false;
  }
  return true;
}

}  // namespace pelicove
