// Cancel, pause control and the end of a stream, beside the handlers in receive/handlers.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "receive/rx_context.h"
#include "transfer/transfer_state.h"

namespace pelicove {

// How long cancel and pause control wait for another connection to let go of the transfer.
inline constexpr std::chrono::milliseconds kOwnerReleaseWait{2000};

// The transfer's state on disk, when it belongs to this stream's session.
Result<std::shared_ptr<transferState>> loadExistingTransferForCancel(rxContext& ctx,
                                                                     const std::string& transferID);

// Closes the stream's open file, then saves the stream's transfer as paused and lets go of it,
// unless another connection owns it now or another writer has moved it on.
void leaveStreamTransfer(rxContext& ctx);

}  // namespace pelicove
