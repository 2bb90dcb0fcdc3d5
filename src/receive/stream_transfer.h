// The stream's own transfer: saving it, finding one of its files, whether it is complete.
#pragma once

#include <string>

#include "base/result.h"
#include "receive/rx_context.h"
#include "transfer/transfer_state.h"

namespace pelicove {

// Writes the transfer's "state.json" through the engine's transfer store, after the stream's
// progress saves.
Status saveTransferState(rxContext& ctx, const transferState& t);
// Saves the stream's current transfer; nothing without one.
Status saveTransfer(rxContext& ctx);
// Saves the stream's current transfer on the stream's progress saver, without waiting.
void saveTransferProgress(rxContext& ctx);
// The transfer's "state.json" read and decoded, after the stream's progress saves; the errors
// tell a missing file from a bad one.
Result<transferState> readTransferState(rxContext& ctx, const std::string& transferID);
// The first file of the stream's transfer with that id; nullptr without a transfer or match.
fileState* findFile(rxContext& ctx, const std::string& id);
bool allCompleted(const transferState& t);

}  // namespace pelicove
