// What the receive engine reports of each transfer step. Each event takes StatusBoard::mu itself
// (the caller must not hold it), updates the transfer's task and the status line, and asks for a
// repaint after releasing the lock.
#pragma once

#include "status/status_board.h"
#include "status/transfer_totals.h"
#include "transfer/transfer_state.h"
#include "wire/modes.h"

namespace pelicove {

// Once the transfer is created or resumed by a manifest.
void startReceiving(StatusBoard& a, ReceiveMode mode, const transferState& transfer);
// The file events take the transfer's totals from a stream that keeps them running; without
// them the transfer's files are counted again.
// When a file begins (at its resume offset).
void beginReceivingFile(StatusBoard& a, ReceiveMode mode, const transferState& transfer,
                        const fileState& file, const TransferTotals* totals = nullptr);
// After each written chunk, once the file's offset has advanced: the hot path.
void updateReceivingProgress(StatusBoard& a, ReceiveMode mode, const transferState& transfer,
                             const fileState& file, const TransferTotals* totals = nullptr);
// After a file's receipt is sent; complete when every file of the transfer is now completed.
void fileVerified(StatusBoard& a, ReceiveMode mode, const transferState& transfer,
                  const fileState& file, bool complete, const TransferTotals* totals = nullptr);
// A stream ended with a transfer under way, or an automatic stream's pause message.
void transferPaused(StatusBoard& a, ReceiveMode mode, const transferState& transfer);
void transferCancelled(StatusBoard& a, const transferState& transfer);

}  // namespace pelicove
