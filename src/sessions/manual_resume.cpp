#include "sessions/manual_resume.h"

#include "base/ids.h"
#include "base/json.h"
#include "platform/files.h"
#include "sessions/session_store.h"

namespace pelicove {
namespace {

// The part of a transfer's "state.json" that decides whether it waits for a resume.
struct TransferStateSummary {
  std::string TransferID;
  std::string SessionID;
  std::string Status;
};

void decodeFields(json::Reader& r, TransferStateSummary& out) {
  r.field("TransferID", out.TransferID)
      .field("SessionID", out.SessionID)
      .field("Status", out.Status);
}

}  // namespace

ManualResumeMap loadManualResumeTransfers(const std::filesystem::path& dataDir) {
  ManualResumeMap out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dataDir / "Transfers", ec);
  // Stepped with an error code: a folder vanishing mid-listing must not throw.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code typeError;
    if (!entry.is_directory(typeError)) continue;
    auto text = platform::readFile(entry.path() / "state.json");
    if (!text) continue;
    auto state = json::decode<TransferStateSummary>(*text);
    if (!state) continue;
    if (!safeID(state->TransferID) || !safeID(state->SessionID)) continue;
    if (isAutoSessionID(state->SessionID)) continue;
    if (state->Status != "active" && state->Status != "paused") continue;
    out[state->SessionID].insert(state->TransferID);
  }
  return out;
}

void setManualTransferResume(App& a, const std::string& sessionID, const std::string& transferID,
                             bool needed) {
  if (!safeID(sessionID) || !safeID(transferID)) return;
  {
    MutexLock lock(a.mu);
    if (needed) {
      a.manualResumeTransfers[sessionID].insert(transferID);
    } else if (auto it = a.manualResumeTransfers.find(sessionID);
               it != a.manualResumeTransfers.end()) {
      it->second.erase(transferID);
      if (it->second.empty()) a.manualResumeTransfers.erase(it);
    }
  }
  (void)saveSessions(a);
}

}  // namespace pelicove
