#include "autobackup/component_records.h"

#include <algorithm>

#include "autobackup/ledger.h"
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
  bool startFlush = false;
  LedgerStore& l = a.ledger;
  {
    MutexLock lock(l.autoMu);
    if (!l.autoLedger || l.autoLedger->LibraryID != transfer->AutoLibraryID) return;
    auto device = l.autoLedger->Devices.find(transfer->AutoDeviceID);
    if (device == l.autoLedger->Devices.end()) return;

    autoAssetRecord& asset = device->second.Assets[file->AutoAssetKey];
    const bool wasCompleted = asset.Completed;
    asset.ComponentCount = std::max(asset.ComponentCount, file->AutoComponentCount);
    asset.Components[std::to_string(file->AutoComponent)] =
        autoComponentRecord{file->AutoComponent, lastElement(file->FinalPath),
                            file->FinalPath,     file->Size,
                            file->SHA256,        now};
    asset.Completed = asset.ComponentCount > 0 &&
                      static_cast<int64_t>(asset.Components.size()) >= asset.ComponentCount;
    asset.UpdatedAt = now;
    device->second.UpdatedAt = now;
    becameCompleted = asset.Completed && !wasCompleted;

    l.autoLedgerDirty = true;
    if (!l.autoLedgerFlushScheduled) {
      l.autoLedgerFlushScheduled = true;
      startFlush = true;
    }
  }
  // App::mu is never taken while autoMu is held.
  if (becameCompleted) noteAutoAssetCompleted(a, transfer->AutoDeviceID);
  if (startFlush) startAutoLedgerFlush(l);
}

}  // namespace pelicove
