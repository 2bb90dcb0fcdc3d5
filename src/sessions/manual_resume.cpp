/*
 * Tracks, by manual session id, which transfers still wait for a resume. The map is first built
 * from the stored transfer states; later changes go through setManualTransferResume, which edits
 * the registry's map under a.mu and then saves the sessions.
 */
#include "sessions/manual_resume.h"

#include "base/ids.h"
#include "base/json.h"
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

ManualResumeMap loadManualResumeTransfers(const TransferStore& transfers) {
  ManualResumeMap out;
  transfers.forEachStateText([&out](std::string_view text) {
    auto state = json::decode<TransferStateSummary>(text);
    if (!state) return;
    if (!safeID(state->TransferID) || !safeID(state->SessionID)) return;
    if (isAutoSessionID(state->SessionID)) return;
    if (state->Status != "active" && state->Status != "paused") return;
    out[state->SessionID].insert(state->TransferID);
  });
  return out;
}

void setManualTransferResume(SessionRegistry& a, const std::string& sessionID,
                             const std::string& transferID, bool needed) {
  if (!safeID(sessionID) || !safeID(transferID)) return;
  {
    // The inner scope gives up a.mu before saveSessions runs.
    MutexLock lock(a.mu);
    if (needed) {
      a.manualResumeTransfers[sessionID].insert(transferID);
    } else if (auto it = a.manualResumeTransfers.find(sessionID);
               it != a.manualResumeTransfers.end()) {
      it->second.erase(transferID);
      // An emptied set goes with its key, so a session id found here has at least one unfinished
      // transfer: removing t1 from {t1} erases the session's entry.
      if (it->second.empty()) a.manualResumeTransfers.erase(it);
    }
  }
  (void)saveSessions(a);
}

}  // namespace pelicove
