// Which manual sessions still have unfinished transfers: they outlive their pair expiry.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

#include "sessions/session_registry.h"
#include "transfer/transfer_store.h"

namespace pelicove {

using ManualResumeMap = std::unordered_map<std::string, std::set<std::string>>;

// From the transfer folders at start-up, before the registry exists: active and paused transfers of
// manual sessions. Unreadable folders and state files count as absent.
ManualResumeMap loadManualResumeTransfers(const TransferStore& transfers);

// Adds (needed) or removes one unfinished transfer, then saves the sessions. Ids that fail
// safeID, automatic session ids among them, change nothing.
void setManualTransferResume(SessionRegistry& a, const std::string& sessionID,
                             const std::string& transferID, bool needed);

}  // namespace pelicove
