#include "autobackup/component_records.h"

#include <algorithm>

#include "autobackup/ledger.h"
#include "autobackup/ledger_changes.h"
#include "autobackup/run_progress.h"
#include "base/ids.h"
#include "base/text.h"
#include "platform/local_time.h"

namespace pelicove {
namespace {

// The last element of a path written with either separator.
std::string lastElement(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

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
  auto rec = asset->second.Components.find(std::to_string(component));
  if (rec == asset->second.Components.end()) return std::nullopt;
  if (size >= 0 && size != rec->second.Size) return std::nullopt;
  if (!sha256.empty() && !equalFoldAscii(sha256, rec->second.SHA256)) return std::nullopt;
  return rec->second;
}

void recordAutoComponent(App& a, const transferState* transfer, const fileState* file) {
  if (transfer == nullptr || file == nullptr) return;
  if (transfer->AutoDeviceID.empty() || transfer->AutoLibraryID.empty()) return;
  if (!validAutoKey(file->AutoAssetKey)) return;
  const Time now = platform::localTime(a.now());

  bool becameCompleted = false;
  Result<uint64_t> line = uint64_t{0};
  LedgerStore& l = a.ledger;
  {
    MutexLock lock(l.autoMu);
    if (!l.autoLedger || l.autoLedger->LibraryID != transfer->AutoLibraryID) return;
    auto device = l.autoLedger->Devices.find(transfer->AutoDeviceID);
    if (device == l.autoLedger->Devices.end()) return;

    // The journal's replay makes the same change from the line.
    const ledgerChange change =
        componentChange(transfer->AutoDeviceID, file->AutoAssetKey, file->AutoComponentCount,
                        autoComponentRecord{file->AutoComponent, lastElement(file->FinalPath),
                                            file->FinalPath, file->Size, file->SHA256, now});
    const bool wasCompleted = device->second.Assets[file->AutoAssetKey].Completed;
    (void)applyLedgerChange(*l.autoLedger, change);
    becameCompleted = device->second.Assets[file->AutoAssetKey].Completed && !wasCompleted;
    line = journalAutoLedgerChangeLocked(l, change);
  }
  // On disk before the phone's receipt; a failure leaves the change to the flush from memory.
  (void)waitAutoLedgerChange(l, line);
  // App::mu is never taken while autoMu is held.
  if (becameCompleted) noteAutoAssetCompleted(a, transfer->AutoDeviceID);
}

}  // namespace pelicove
