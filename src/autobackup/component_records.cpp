/*
 * Keeps the ledger's account of the single components that make up an automatically transferred
 * asset. Publishing takes two steps: journalAutoComponentPublishing puts the intent in the journal
 * and in l.publishing, then recordAutoComponent turns it into a component record, or
 * abandonAutoComponentPublishing drops it. The two lookups read the finished records. Ledger and
 * publishing map are touched only under l.autoMu, while waits for the disk and calls to the status
 * board happen after it is released.
 */
#include "autobackup/component_records.h"

#include <algorithm>

#include "autobackup/ledger.h"
#include "autobackup/ledger_changes.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/local_time.h"
#include "status/run_progress.h"

namespace pelicove {
namespace {

// The last element of a path written with either separator.
std::string lastElement(const std::string& path) {
  // A path without a separator is returned whole, and one that ends in a separator gives an empty
  // name.
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

// Walks from library to device, asset and component and gives up at the first gap. A negative size
// or an empty sha256 means the caller does not know it, and that comparison is skipped; a known
// value must match. The result is a copy, so it stays usable after the lock is gone.
std::optional<autoComponentRecord> autoComponentAlreadyCompleted(
    LedgerStore& l, const std::string& deviceID, const std::string& libraryID,
    const std::string& assetKey, int64_t component, int64_t /*componentCount*/, int64_t size,
    const std::string& sha256) {
  MutexLock lock(l.autoMu);
  if (!l.autoLedger || l.autoLedger->LibraryID != libraryID) return std::nullopt;
  auto device = l.autoLedger->Devices.find(deviceID);
  if (device == l.autoLedger->Devices.end()) return std::nullopt;
  auto asset = device->second.Assets.find(assetKey);
  if (asset == device->second.Assets.end() || asset->second.Components.empty()) return std::nullopt;
  // Components are keyed by their index as decimal text, so component 2 is found under "2".
  auto rec = asset->second.Components.find(std::to_string(component));
  if (rec == asset->second.Components.end()) return std::nullopt;
  if (size >= 0 && size != rec->second.Size) return std::nullopt;
  if (!sha256.empty() && !equalFoldAscii(sha256, rec->second.SHA256)) return std::nullopt;
  return rec->second;
}

std::vector<std::string> autoAssetComponentPaths(LedgerStore& l, const std::string& deviceID,
                                                 const std::string& libraryID,
                                                 const std::string& assetKey) {
  MutexLock lock(l.autoMu);
  if (!l.autoLedger || l.autoLedger->LibraryID != libraryID) return {};
  auto device = l.autoLedger->Devices.find(deviceID);
  if (device == l.autoLedger->Devices.end()) return {};
  auto asset = device->second.Assets.find(assetKey);
  if (asset == device->second.Assets.end()) return {};
  // Pointers into the ledger's own map, usable only because the lock is held until the paths have
  // been copied out.
  std::vector<const autoComponentRecord*> recs;
  for (const auto& [index, rec] : asset->second.Components) recs.push_back(&rec);
  // The records are kept by index written in decimal, so "10" comes before "2".
  std::stable_sort(recs.begin(), recs.end(),
                   [](const auto* x, const auto* y) { return x->Index < y->Index; });
  std::vector<std::string> paths;
  for (const auto* rec : recs) {
    // A record without a path is skipped, so the result can be shorter than the list of
    // components.
    if (!rec->Path.empty()) paths.push_back(rec->Path);
  }
  return paths;
}

namespace {

// Tells automatic transfers from the rest; the functions below do nothing for a file that fails
// this test, and those with a status report success.
bool automaticComponent(const transferState& transfer, const fileState& file) {
  return !transfer.AutoDeviceID.empty() && !transfer.AutoLibraryID.empty() &&
         validAutoKey(file.AutoAssetKey);
}

// The device's record when the ledger is the transfer's.
autoDeviceRecord* deviceOfLocked(LedgerStore& l, const transferState& transfer) REQUIRES(l.autoMu) {
  // The pointer leads into the ledger's map, so callers may use it only while they hold autoMu.
  if (!l.autoLedger || l.autoLedger->LibraryID != transfer.AutoLibraryID) return nullptr;
  auto device = l.autoLedger->Devices.find(transfer.AutoDeviceID);
  return device == l.autoLedger->Devices.end() ? nullptr : &device->second;
}

}  // namespace

// Announces that a component is about to appear at its final path, and returns success only once
// that line is durable, or when there is nothing to note because the file is not automatic or the
// ledger has no such device.
Status journalAutoComponentPublishing(LedgerStore& l, const transferState& transfer,
                                      const fileState& file, const std::string& sha256, Time now) {
  if (!automaticComponent(transfer, file)) return {};
  const ledgerChange change =
      publishingChange(transfer.AutoDeviceID, file.AutoAssetKey, file.AutoComponentCount,
                       autoComponentRecord{file.AutoComponent, lastElement(file.FinalPath),
                                           file.FinalPath, file.Size, sha256, now});
  Result<uint64_t> line = uint64_t{0};
  {
    MutexLock lock(l.autoMu);
    if (deviceOfLocked(l, transfer) == nullptr) return {};
    line = journalAutoLedgerChangeLocked(l, change);
    if (!line) return line.takeError();
    // Added under the same lock as the journal line, so no other holder of autoMu sees one without
    // the other.
    l.publishing[publishingKey(change)] = change;
  }
  // Waits without autoMu, so a slow disk does not hold up other users of the ledger.
  Status st = l.journal.waitDurable(*line);
  if (!st) {
    logf("automatic ledger journal: %s", st.error().c_str());
    MutexLock lock(l.autoMu);
    // The caller is told of the failure, so the intent noted above is taken back.
    l.publishing.erase(publishingKey(change));
  }
  return st;
}

// Forgets an announced component in memory; no journal line is written for it.
void abandonAutoComponentPublishing(LedgerStore& l, const transferState& transfer,
                                    const fileState& file) {
  if (!automaticComponent(transfer, file)) return;
  // For the erase to find the entry, publishingKey must depend on no field other than the three
  // set here.
  ledgerChange key;
  key.DeviceID = transfer.AutoDeviceID;
  key.AssetKey = file.AutoAssetKey;
  key.Component.Index = file.AutoComponent;
  MutexLock lock(l.autoMu);
  l.publishing.erase(publishingKey(key));
}

// Records a finished component, and tells the board when it completes its asset. A null transfer
// or file is accepted and counts as nothing to record.
Status recordAutoComponent(LedgerStore& l, StatusBoard& board, const WallClock& clock,
                           const transferState* transfer, const fileState* file) {
  if (transfer == nullptr || file == nullptr || !automaticComponent(*transfer, *file)) return {};
  const Time now = platform::localTime(clock());

  bool becameCompleted = false;
  Result<uint64_t> line = uint64_t{0};
  {
    MutexLock lock(l.autoMu);
    autoDeviceRecord* device = deviceOfLocked(l, *transfer);
    if (device == nullptr) return {};

    // The journal's replay makes the same change from the line.
    const ledgerChange change =
        componentChange(transfer->AutoDeviceID, file->AutoAssetKey, file->AutoComponentCount,
                        autoComponentRecord{file->AutoComponent, lastElement(file->FinalPath),
                                            file->FinalPath, file->Size, file->SHA256, now});
    // Read before the change and compared after it, so only the step from incomplete to completed
    // is reported; recording a component again on a completed asset does not count twice. The
    // lookup creates the asset's entry when there is none yet.
    const bool wasCompleted = device->Assets[file->AutoAssetKey].Completed;
    (void)applyLedgerChange(*l.autoLedger, change);
    becameCompleted = device->Assets[file->AutoAssetKey].Completed && !wasCompleted;
    // A journal error does not return here: the change already stands in memory, and the result is
    // handed to waitAutoLedgerChange below.
    line = journalAutoLedgerChangeLocked(l, change);
    l.publishing.erase(publishingKey(change));
  }
  // On disk before the phone's receipt; a failure leaves the change to the flush from memory.
  Status st = waitAutoLedgerChange(l, line);
  // The board's lock is never taken while autoMu is held.
  if (becameCompleted) noteAutoAssetCompleted(board, transfer->AutoDeviceID);
  // By now the board has been told of a completion even if this status is a failure.
  return st;
}

}  // namespace pelicove
