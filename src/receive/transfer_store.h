// Where a transfer's state and partial files live, and the state's save.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "receive/rx_context.h"
#include "receive/transfer_state.h"

namespace pelicove {

// dataDir/"Transfers"/<transfer id>; the id has passed safeID.
std::filesystem::path transferDir(const std::filesystem::path& dataDir,
                                  const std::string& transferID);

// Makes sure the transfer's folder exists (0700) and writes its "state.json" atomically (0600).
Status saveTransferState(rxContext& ctx, const transferState& t);
// Saves the stream's current transfer; nothing without one.
Status saveTransfer(rxContext& ctx);
// The first file of the stream's transfer with that id; nullptr without a transfer or match.
fileState* findFile(rxContext& ctx, const std::string& id);
bool allCompleted(const transferState& t);

}  // namespace pelicove
