// Trusted devices, their baseline and the completion records of their assets. Each operation
// takes the ledger's autoMu for its whole work and never takes another part's lock while holding
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "autobackup/auto_messages.h"
#include "autobackup/ledger_changes.h"
#include "autobackup/ledger_store.h"
#include "autobackup/ledger_types.h"
#include "base/result.h"
#include "folders/save_folders.h"
#include "runtime/clock.h"

namespace pelicove {

// Stores or renews a device's registration and saves the ledger before answering, so an
// acknowledged registration survives a crash.
autoRegisterAck registerAutoDevice(LedgerStore& l, Folders& folders, const WallClock& clock,
                                   const std::string& deviceID, const std::string& deviceName,
                                   const std::string& sharedSecret);

// A copy of the device's record without its assets and baseline (copying a large library would
// hold autoMu for long), when the ledger has this library id and the device.
std::optional<autoDeviceRecord> autoDevice(LedgerStore& l, const std::string& deviceID,
                                           const std::string& libraryID) EXCLUDES(l.autoMu);

// A trusted device's proof material: this PC's library id and the secret (standard Base64) the
// device shares with it, when the ledger has the device.
struct AutoDeviceKey {
  std::string libraryID;
  std::string sharedSecret;
};
std::optional<AutoDeviceKey> autoDeviceKey(LedgerStore& l, const std::string& deviceID)
    EXCLUDES(l.autoMu);

// This PC's library id and every trusted device, without assets and baseline; empty before the
// ledger is loaded.
struct TrustedDevices {
  std::string libraryID;
  std::vector<autoDeviceRecord> devices;
};
TrustedDevices trustedDevices(LedgerStore& l) EXCLUDES(l.autoMu);

// The record's own fields, without assets and baseline.
autoDeviceRecord deviceWithoutAssets(const autoDeviceRecord& device);

// Adds a chunk of keys to the device's baseline (emptied first on reset), kept sorted without
// repeats, and has the change on disk before answering. A chunk that would pass kMaxBaselineKeys is
// refused with "too many photo identities" and changes nothing.
Status updateAutoBaseline(LedgerStore& l, const WallClock& clock, const std::string& deviceID,
                          const std::string& libraryID, bool reset,
                          const std::vector<std::string>& keys, bool final);

Result<autoBaselinePageBody> autoBaselinePage(LedgerStore& l, const std::string& deviceID,
                                              const std::string& libraryID, int64_t offset,
                                              int64_t limit) EXCLUDES(l.autoMu);

// The asked keys whose assets are stored completely, in the order asked, repeats kept.
// totalItems and final belong to the stream's scan bookkeeping and are not used here.
Result<std::vector<std::string>> autoCompletedAssets(LedgerStore& l, const std::string& deviceID,
                                                     const std::string& libraryID,
                                                     const std::vector<std::string>& assetKeys,
                                                     int64_t totalItems, bool final)
    EXCLUDES(l.autoMu);

}  // namespace pelicove
