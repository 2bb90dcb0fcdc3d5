// The manifest handler: validates the announcement, takes the transfer for this connection,
// creates or resumes it and answers with the resume plan.
#include "autobackup/devices.h"
#include "base/ids.h"
#include "base/strformat.h"
#include "platform/local_time.h"
#include "receive/cancel_pause.h"
#include "receive/free_space.h"
#include "receive/handlers.h"
#include "receive/resume_plan.h"
#include "receive/stream_transfer.h"
#include "receive/transfer_load.h"
#include "wire/connections.h"
#include "wire/records.h"

namespace pelicove {
namespace {

constexpr size_t kMaxManifestFiles = 10000;

}  // namespace

Status handleManifest(rxContext& ctx, const std::string& transferID,
                      const std::vector<fileMeta>& files, const std::string& kind,
                      const std::string& deviceID, const std::string& deviceName,
                      const std::string& libraryID) {
  if (!safeID(transferID) || files.empty() || files.size() > kMaxManifestFiles)
    return fail("invalid transfer");
  const bool automatic = kind == kManifestAutomatic;
  if (automatic) {
    if (!isAutomatic(ctx.mode) || !safeID(deviceID) || libraryID.empty())
      return fail("invalid automatic transfer");
    if (autoSessionID(libraryID, deviceID) != ctx.sessionID)
      return fail("automatic transfer identity mismatch");
    if (!autoDevice(ctx.engine.ledger, deviceID, libraryID))
      return fail("automatic transfer device is not trusted");
  } else if (isAutomatic(ctx.mode)) {
    return fail("trusted automatic connection requires an automatic manifest");
  }
  // A plan that cannot be sealed in one record would end every attempt, so such a manifest is
  // refused before anything is claimed, reserved or written.
  if (auto st = checkResumePlanFits(ctx.engine, transferID, files, automatic, deviceID, libraryID);
      !st)
    return st;

  // A stream that moves on to another transfer lets go of the one it had, as its end would.
  if (ctx.transfer && ctx.transfer->TransferID != transferID) {
    leaveStreamTransfer(ctx);
    ctx.transfer.reset();
  }
  // The stream that had the transfer may still be saving it: its last save goes first.
  if (auto previous = claimTransferOwner(ctx.engine.conns, transferID, ctx.conn))
    waitDisplacedOwner(ctx.engine.conns, transferID, previous, kOwnerReleaseWait);
  auto loaded = loadOrCreateTransfer(ctx, transferID, files, kind, deviceID, deviceName, libraryID);
  if (!loaded) {
    releaseTransferOwner(ctx.engine.conns, transferID, ctx.conn);
    return loaded.takeError();
  }
  // The open file belongs to the state object being replaced.
  ctx.current.reset();
  ctx.transfer = *loaded;
  ctx.totals.reset();
  ctx.nextFile = 0;
  transferState& t = *ctx.transfer;

  // Offsets follow the partial files before anything is saved or shown.
  resumePlan plan = buildResumePlan(ctx.engine, t);
  // A phone that missed the last receipt announces a finished transfer again: it stays finished.
  // Automatic runs keep their own flow: their status follows the run, not one transfer.
  const bool finished = !automatic && !t.Files.empty() && allCompleted(t);
  t.Status = finished ? "completed" : "active";
  t.UpdatedAt = platform::localTime(ctx.engine.now());
  (void)saveTransfer(ctx);
  ctx.lastPersist = std::chrono::steady_clock::now();
  ctx.finishedSinceSave = 0;
  // Files found published while settling the offsets may have left nothing to wait for.
  if (!automatic) ctx.engine.events.manualResumable(ctx.sessionID, transferID, !allCompleted(t));
  // What remains must fit beside the reserve before the sender is told to go on.
  if (auto st = keepFreeSpaceReserve(ctx, t.Files); !st) return st;
  if (!finished) ctx.engine.events.started(ctx.mode, t);

  const std::string body = json::encodeCompact(plan);
  // A state written by another build may still hold more than one record carries.
  if (body.size() > kMaxPayloadSize)
    return fail(
        strformat("%s (%zu bytes, at most %zu fit)", kPlanTooLarge, body.size(), kMaxPayloadSize));
  return ctx.reply(kKindResumePlan, body);
}

}  // namespace pelicove
