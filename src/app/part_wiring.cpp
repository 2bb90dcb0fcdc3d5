/*
 * Fills in the callbacks through which the receive engine and the stream handshake reach the
 * status board, ledger, sessions and update state of one App. wireParts sets them in place on
 * App's reception record, while productionStreamServices returns a set for its caller to install.
 * The lambdas hold references into App, so it must outlive them and stay at its address.
 */
#include "app/part_wiring.h"

#include "app/app.h"
#include "autobackup/auto_tokens.h"
#include "autobackup/component_records.h"
#include "receive/rx_context.h"
#include "sessions/manual_resume.h"
#include "sessions/pairing_calls.h"
#include "sessions/session_store.h"
#include "status/progress_events.h"
#include "update/update_check.h"

namespace pelicove {

void wireParts(App& a) {
  ReceiveEvents& e = a.reception.events;
  // Capturing this reference binds the lambdas to a.board itself, not to the local name, so they
  // stay valid after wireParts returns.
  StatusBoard& board = a.board;
  e.started = [&board](ReceiveMode mode, const transferState& t) {
    startReceiving(board, mode, t);
  };
  e.fileBegun = [&board](ReceiveMode mode, const transferState& t, const fileState& f,
                         const TransferTotals* totals) {
    beginReceivingFile(board, mode, t, f, totals);
  };
  e.progressed = [&board](ReceiveMode mode, const transferState& t, const fileState& f,
                          const TransferTotals* totals) {
    updateReceivingProgress(board, mode, t, f, totals);
  };
  // Unlike the other events this one returns a result, which tells the engine how the recording
  // went.
  e.published = [&a](const transferState& t, const fileState& f) {
    return recordAutoComponent(a.ledger, a.board, a.now, &t, &f);
  };
  e.fileVerified = [&board](ReceiveMode mode, const transferState& t, const fileState& f,
                            bool complete, const TransferTotals* totals) {
    fileVerified(board, mode, t, f, complete, totals);
  };
  e.paused = [&board](ReceiveMode mode, const transferState& t) { transferPaused(board, mode, t); };
  e.cancelled = [&board](const transferState& t) { transferCancelled(board, t); };
  e.manualResumable = [&a](const std::string& sessionID, const std::string& transferID,
                           bool resumable) {
    setManualTransferResume(a.sessions, sessionID, transferID, resumable);
  };
  // A query, not a stored value: the update state is looked up afresh at each call.
  a.reception.newTransfersBlocked = [&a] { return updateBlocksNewTransfers(a.update); };
}

StreamServices productionStreamServices(App& a) {
  StreamServices s;
  s.updateBlocksNewTransfers = [&a] { return updateBlocksNewTransfers(a.update); };
  s.validateAutoPLV5Session = [&a](const std::string& sessionID, const std::string& token) {
    return validateAutoPLV5Session(a.ledger, a.life, a.now, sessionID, token);
  };
  s.senderToken = [&a](const std::string& sessionID) -> Result<std::string> {
    auto session = findSession(a.sessions, sessionID);
    if (!session) return fail("session not paired");
    return senderToken(a.sessions, session);
  };
  s.markSessionPaired = [&a](const std::string& sessionID) {
    // A session that can no longer be found is passed over silently, whereas senderToken above
    // answers with an error.
    if (auto session = findSession(a.sessions, sessionID)) markSessionPaired(a.sessions, session);
  };
  s.newRxContext = [&a](StreamStart start) -> std::unique_ptr<ReceiveContext> {
    // start arrives by value so that its connection can be moved on into the new context. crypto
    // is dereferenced without a check, so the caller must have set it.
    return newRxContext(a.reception, start.sessionID, start.receiveMode, *start.crypto,
                        std::move(start.conn));
  };
  return s;
}

}  // namespace pelicove
