/*
 * Decides whether a manifest continues a saved transfer or starts a new one. loadOrCreateTransfer
 * reads the saved state first and, on a match, only refreshes its streaming entries. Otherwise it
 * counts the transfer against its session, picks the destination, turns each accepted entry into a
 * file state and saves the result before returning it. The counts live in the Reception under its
 * mutex, so they outlast a single stream.
 */
#include "receive/transfer_load.h"

#include <filesystem>
#include <mutex>

#include "autobackup/component_records.h"
#include "autobackup/devices.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "receive/auto_final_paths.h"
#include "receive/resume_plan.h"
#include "receive/stream_transfer.h"
#include "transfer/output_names.h"

namespace pelicove {
namespace {

// Only streaming entries change a resumed transfer: the sender states their size afresh.
void applyStreamingEntries(Reception& a, transferState& t, const std::vector<fileMeta>& files,
                           bool automatic) {
  for (const auto& m : files) {
    if (!m.Streaming || !acceptedManifestEntry(m, automatic)) continue;
    for (auto& f : t.Files) {
      if (f.ID != m.ID) continue;
      // A completed file keeps its recorded size, hash and name even when the sender lists it
      // again.
      if (!f.Completed) {
        f.Size = -1;
        f.SHA256.clear();
        f.Streaming = true;
        f.Name = sanitizeName(m.Name);
        f.MIME = m.MIME;
        f.AutoAssetKey = m.AssetKey;
        f.AutoComponent = m.AssetComponent;
        f.AutoComponentCount = m.AssetComponentCount;
        // Comes last, so the offset is settled against the size and hash just reset.
        settleResumeOffset(a, t, f);
      }
      break;
    }
  }
}

fileState newFileState(rxContext& ctx, const transferState& t, const std::string& destination,
                       const fileMeta& m, bool automatic) {
  fileState f;
  f.ID = m.ID;
  f.Name = sanitizeName(m.Name);
  f.MIME = m.MIME;
  f.Size = m.Size;
  f.SHA256 = asciiLower(m.SHA256);
  f.PartPath = ctx.engine.transfers.partPath(t.TransferID, m.ID);
  f.Streaming = m.Streaming;
  f.AutoAssetKey = m.AssetKey;
  f.AutoComponent = m.AssetComponent;
  f.AutoComponentCount = m.AssetComponentCount;
  if (automatic) {
    // A streaming entry has no size or hash to compare yet, so -1 and an empty hash are passed
    // instead.
    auto rec = autoComponentAlreadyCompleted(
        ctx.engine.ledger, t.AutoDeviceID, t.AutoLibraryID, m.AssetKey, m.AssetComponent,
        m.AssetComponentCount, m.Streaming ? -1 : m.Size, m.Streaming ? std::string() : f.SHA256);
    if (rec) {
      f.FinalPath = rec->Path.empty()
                        ? utf8Path(pathFromUtf8(destination) / pathFromUtf8(rec->Name))
                        : rec->Path;
      if (m.Streaming) f.Size = rec->Size;
      // Must follow the size line: a streaming file recorded with 5000 bytes goes from Size -1 to
      // 5000, and Offset then becomes 5000 as well.
      f.Offset = f.Size;
      f.Completed = true;
      f.SHA256 = rec->SHA256;
      return f;
    }
  }
  // An automatic file's path is reserved with its asset's other files, once all are known.
  if (!automatic) f.FinalPath = reserveUniquePath(ctx.engine.reservations, destination, f.Name);
  return f;
}

}  // namespace

bool countNewTransfer(Reception& a, const std::string& sessionID) {
  const auto now = a.now();
  MutexLock lock(a.mu);
  SessionTransferCount& count = a.transfersCreated[sessionID];
  // An automatic session id is the same on every run of its phone, for as long as the receiver
  // runs: its count covers one period, so the bound holds for each and never shuts the phone out.
  if (isAutoSessionID(sessionID) &&
      (count.created == 0 || now < count.since || now - count.since >= kAutoTransferCountPeriod)) {
    // Reached on the first transfer, after a full 24 hours, or when the clock was set back behind
    // the period's start, which would otherwise stretch the period.
    count.created = 0;
    count.since = now;
  }
  // At 9,999 one more is counted; at 10,000 the call is refused and the count stays.
  if (count.created >= kMaxTransfersPerSession) return false;
  ++count.created;
  return true;
}

bool acceptedManifestEntry(const fileMeta& m, bool automatic) {
  if (!safeID(m.ID) || m.Size > kMaxManifestFileSize) return false;
  // A streaming entry must state exactly -1; any other needs a real size, and 0 is allowed.
  if (m.Streaming ? m.Size != -1 : m.Size < 0) return false;
  if (!automatic) return true;
  // Components count from zero: with a count of 2, 0 and 1 pass and 2 does not.
  return validAutoKey(m.AssetKey) && m.AssetComponent >= 0 && m.AssetComponentCount >= 1 &&
         m.AssetComponent < m.AssetComponentCount;
}

Result<std::shared_ptr<transferState>> loadOrCreateTransfer(
    rxContext& ctx, const std::string& transferID, const std::vector<fileMeta>& files,
    const std::string& kind, const std::string& deviceID, const std::string& /*deviceName*/,
    const std::string& libraryID) {
  Reception& a = ctx.engine;
  const bool automatic = kind == kManifestAutomatic;
  const Time now = platform::localTime(a.now());

  // A read error, another session's state and a cancelled transfer all lead to a new state, saved
  // under the same id.
  if (auto old = readTransferState(ctx, transferID); old && old->TransferID == transferID &&
                                                     old->SessionID == ctx.sessionID &&
                                                     old->Status != "cancelled") {
    auto t = std::make_shared<transferState>(std::move(*old));
    applyStreamingEntries(a, *t, files, automatic);
    t->Status = "active";
    t->UpdatedAt = now;
    (void)saveTransferState(ctx, *t);
    return t;
  }

  // Resuming returned above and costs nothing; a transfer that fails further down stays counted.
  if (!countNewTransfer(a, ctx.sessionID)) return fail(kTooManyTransfers);
  (void)a.transfers.ensureDir(transferID);
  auto t = std::make_shared<transferState>();
  t->TransferID = transferID;
  t->SessionID = ctx.sessionID;
  t->Status = "active";
  t->CreatedAt = now;
  t->UpdatedAt = now;
  std::string destination;
  if (automatic) {
    auto device = autoDevice(a.ledger, deviceID, libraryID);
    if (!device) return fail("automatic transfer device is not trusted");
    // Set before the entries are built, because newFileState looks up the ledger with both ids.
    t->AutoDeviceID = deviceID;
    t->AutoLibraryID = libraryID;
    const std::string autoRoot = automaticSaveDir(a.folders);
    destination = utf8Path(pathFromUtf8(autoRoot) / pathFromUtf8(device->FolderName));
    if (auto st = platform::makeDirs(pathFromUtf8(destination), 0755); !st) return st.takeError();
  } else {
    destination = manualSaveDir(a.folders);
  }

  for (const auto& m : files) {
    if (!acceptedManifestEntry(m, automatic)) continue;
    t->Files.push_back(newFileState(ctx, *t, destination, m, automatic));
  }
  if (automatic) reserveAutomaticFinalPaths(a, *t, destination);
  // Also catches a manifest whose entries were all dropped.
  if (t->Files.empty()) return fail("no valid files");
  // A resumed transfer goes on without its save, but a new one must reach the disk, or a later
  // connection would have nothing to resume.
  if (auto st = saveTransferState(ctx, *t); !st) return st.takeError();
  return t;
}

}  // namespace pelicove
