// Turns a manifest into the stream's persisted transfer: the one an earlier connection of the same
// session left behind, or a new one with reserved final paths.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "receive/reception.h"
#include "receive/rx_context.h"
#include "transfer/transfer_state.h"
#include "wire/messages.h"

namespace pelicove {

inline constexpr int64_t kMaxManifestFileSize = int64_t{1} << 40;
// New transfers one session may start in one run of the receiver. Each brings a folder, partial
// files and reserved names; a phone starts one per send or per Auto Backup batch, so even a first
// backup of a very large library in small batches stays well below this.
inline constexpr int kMaxTransfersPerSession = 10'000;
// An automatic session id stays the same for every run of its phone, so its count starts again
// after this long (by the receiver's clock) instead of lasting the whole run of the receiver.
inline constexpr std::chrono::hours kAutoTransferCountPeriod{24};
inline constexpr const char* kTooManyTransfers = "too many transfers in this session";

// Counts a new transfer of the session; false, counting nothing, once the session has started
// kMaxTransfersPerSession (an automatic session: within kAutoTransferCountPeriod).
bool countNewTransfer(Reception& a, const std::string& sessionID);

// Entries that fail this are dropped from the transfer without a word.
bool acceptedManifestEntry(const fileMeta& m, bool automatic);

// Resumes the state on disk when it belongs to this transfer and session and was not cancelled,
// else creates and saves a new one. A new state that cannot be saved fails, and so does the
// kMaxTransfersPerSession-th new one of a session (kTooManyTransfers), before anything is made.
Result<std::shared_ptr<transferState>> loadOrCreateTransfer(
    rxContext& ctx, const std::string& transferID, const std::vector<fileMeta>& files,
    const std::string& kind, const std::string& deviceID, const std::string& deviceName,
    const std::string& libraryID);

}  // namespace pelicove
