#include "receive/cancel_pause.h"

#include "base/ids.h"
#include "base/log.h"
#include "platform/local_time.h"
#include "receive/handlers.h"
#include "receive/remove_part.h"
#include "receive/status_scan.h"
#include "receive/stream_transfer.h"
#include "receive/transfer_load.h"
#include "status/transfer_tasks.h"
#include "wire/connections.h"

namespace pelicove {
namespace {

// Flushes the open partial file to disk and closes it; what was written must survive a crash.
// A failed flush is not reported: nothing is published here, and the hash check when the file
// finishes catches what a crash may have lost.
void closeCurrentFile(rxContext& ctx) {
  if (!ctx.current) return;
  if (ctx.current->f) (void)ctx.current->f->sync();
  ctx.current.reset();
}

Status sendResult(rxContext& ctx, uint8_t kind, const std::string& transferID,
                  const Status& outcome) {
  controlResult r;
  r.TransferID = transferID;
  r.OK = outcome.ok();
  if (!outcome) r.Error = outcome.error();
  return ctx.reply(kind, json::encodeCompact(r));
}

// Another connection that still writes the transfer is closed, and given a moment to save it.
void takeFromOtherOwner(rxContext& ctx, const std::string& transferID) {
  closeTransferOwner(ctx.engine.conns, transferID, ctx.conn);
  waitTransferOwnerRelease(ctx.engine.conns, transferID, ctx.conn, kOwnerReleaseWait);
}

}  // namespace

Result<std::shared_ptr<transferState>> loadExistingTransferForCancel(
    rxContext& ctx, const std::string& transferID) {
  auto state = readTransferState(ctx, transferID);
  if (!state) return state.takeError();
  if (state->TransferID != transferID || state->SessionID != ctx.sessionID)
    return fail("transfer state does not belong to this session");
  return std::make_shared<transferState>(std::move(*state));
}

Status cancel(rxContext& ctx, const std::string& transferID) {
  if (!safeID(transferID)) return fail("invalid cancel transfer id");
  takeFromOtherOwner(ctx, transferID);
  if (!ctx.transfer) {
    auto loaded = loadExistingTransferForCancel(ctx, transferID);
    if (!loaded) {
      logf("cancel %s: %s", transferID.c_str(), loaded.error().c_str());
      return sendResult(ctx, kKindCancelResult, transferID, loaded.takeError());
    }
    ctx.transfer = *loaded;
    ctx.totals.reset();
  }
  transferState& t = *ctx.transfer;
  if (t.TransferID != transferID) return fail("cancel transfer mismatch");
  if (t.SessionID != ctx.sessionID) return fail("cancel session mismatch");
  closeCurrentFile(ctx);

  if (t.Status != "completed") {
    for (auto& f : t.Files) {
      if (f.Completed) continue;
      removePartWithRetry(f.PartPath);
      f.Offset = 0;
    }
    ctx.totals.reset();
    t.Status = "cancelled";
    t.UpdatedAt = platform::localTime(ctx.engine.now());
    (void)saveTransfer(ctx);
    ctx.engine.events.cancelled(t);
    logf("transfer %s cancelled by iPhone", transferID.c_str());
  }
  if (!isAutoSessionID(ctx.sessionID))
    ctx.engine.events.manualResumable(ctx.sessionID, transferID, false);
  return sendResult(ctx, kKindCancelResult, transferID, {});
}

Status pauseByControl(rxContext& ctx, const std::string& transferID) {
  if (!safeID(transferID)) return fail("invalid pause transfer id");
  if (!isAutoSessionID(ctx.sessionID))
    return fail("pause control is only valid for automatic transfer");
  takeFromOtherOwner(ctx, transferID);
  auto loaded = loadExistingTransferForCancel(ctx, transferID);
  if (!loaded) return sendResult(ctx, kKindPauseResult, transferID, loaded.takeError());
  transferState& t = **loaded;
  if (t.Status != "completed" && t.Status != "cancelled") {
    t.Status = "paused";
    t.UpdatedAt = platform::localTime(ctx.engine.now());
    (void)saveTransferState(ctx, t);
    ctx.engine.events.paused(ctx.mode, t);
  }
  return sendResult(ctx, kKindPauseResult, transferID, {});
}

void leaveStreamTransfer(rxContext& ctx) {
  if (ctx.current) {
    fileState* st = ctx.current->st;
    closeCurrentFile(ctx);
    // The sender states a streaming file's size and hash again when it resumes.
    if (st != nullptr && st->Streaming && !st->Completed) {
      st->Size = -1;
      st->SHA256.clear();
    }
  }
  if (!ctx.transfer) return;
  transferState& t = *ctx.transfer;
  if (!isTransferOwner(ctx.engine.conns, t.TransferID, ctx.conn)) {
    // Taken over: the new owner waits for this stream to let go before it reads the state.
    releaseTransferOwner(ctx.engine.conns, t.TransferID, ctx.conn);
    return;
  }
  struct Release {
    rxContext& ctx;
    std::string transferID;
    ~Release() { releaseTransferOwner(ctx.engine.conns, transferID, ctx.conn); }
  } release{ctx, t.TransferID};

  if (t.Status != "active") return;
  // Another stream may have cancelled, completed or saved this transfer since.
  if (auto disk = readTransferState(ctx, t.TransferID);
      disk &&
      (disk->Status == "cancelled" || disk->Status == "completed" || disk->UpdatedAt > t.UpdatedAt))
    return;
  t.Status = "paused";
  t.UpdatedAt = platform::localTime(ctx.engine.now());
  (void)saveTransferState(ctx, t);
  ctx.engine.events.paused(ctx.mode, t);
}

void rxContext::pause() {
  // Before the transfer is let go: a stream waiting to take it over goes on once it is.
  progressSaves.stop();
  finalizeAutoStatusScan(*this);
  const std::string carried = transferTaskKey(transfer.get()).key;
  leaveStreamTransfer(*this);
  endSenderStatusTasks(engine.board, statusTaskKeys, carried);
}

}  // namespace pelicove
