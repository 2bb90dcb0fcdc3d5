// Cancel, pause control and the end of a stream, beside the handlers in receive/handlers.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "receive/rx_context.h"
#include "receive/transfer_state.h"

namespace pelicove {

// How long cancel and pause control wait for another connection to let go of the transfer.
inline constexpr std::chrono::milliseconds kOwnerReleaseWait{2000};

// The transfer's state on disk, when it belongs to this stream's session.
Result<std::shared_ptr<transferState>> loadExistingTransferForCancel(rxContext& ctx,
                                                                     const std::string& transferID);

}  // namespace pelicove
