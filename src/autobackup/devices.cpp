/*
 * Registers phones in the ledger held by LedgerStore and answers queries about their baseline and
 * completed assets. A write changes the in-memory ledger and appends a journal line under one hold
 * of autoMu, then waits for the disk after releasing it, because waitAutoLedgerChange takes autoMu
 * itself when the journal fails. A ledger created during a registration is written whole instead.
 * The queries first match the library id, which also proves that a ledger is loaded, and return
 * copies, so callers keep nothing that points into it.
 */
#include "autobackup/devices.h"

#include <algorithm>

#include "autobackup/ledger.h"
#include "base/codec.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace pelicove {
namespace {

constexpr size_t kMaxStatusKeys = 1000;
constexpr int64_t kMaxPageSize = 1000;
constexpr int64_t kDefaultPageSize = 400;

// Starts from a fresh ack, so a library id or folder name filled in before a failed write does not
// go out with the refusal.
autoRegisterAck refusal(std::string error) {
  autoRegisterAck ack;
  ack.Error = std::move(error);
  return ack;
}

// False as well while no ledger is loaded, so a caller that gets true may dereference autoLedger
// for as long as it holds autoMu.
bool libraryMatchesLocked(LedgerStore& l, const std::string& libraryID) REQUIRES(l.autoMu) {
  return l.autoLedger && l.autoLedger->LibraryID == libraryID;
}

// Looks the device up for the read-only queries, with their texts for each refusal.
Result<const autoDeviceRecord*> queriedDeviceLocked(LedgerStore& l, const std::string& deviceID,
                                                    const std::string& libraryID)
    REQUIRES(l.autoMu) {
  if (!libraryMatchesLocked(l, libraryID)) return fail("automatic transfer library mismatch");
  auto it = l.autoLedger->Devices.find(deviceID);
  if (it == l.autoLedger->Devices.end()) return fail("unknown iPhone");
  // Points into the ledger's map, so it must not be used after autoMu is released.
  return &it->second;
}

}  // namespace

autoDeviceRecord deviceWithoutAssets(const autoDeviceRecord& device) {
  autoDeviceRecord copy;
  // Assigns only the autoDeviceIdentity base; Assets and Baseline stay empty. A field added to
  // that base is copied here too, one added to autoDeviceRecord itself is not.
  static_cast<autoDeviceIdentity&>(copy) = device;
  return copy;
}

autoRegisterAck registerAutoDevice(LedgerStore& l, Folders& folders, const WallClock& clock,
                                   const std::string& deviceID, const std::string& deviceName,
                                   const std::string& sharedSecret) {
  const std::string name(trimSpace(deviceName));
  if (!safeID(deviceID) || name.empty()) return refusal("invalid iPhone identity");
  auto secret = base64Decode(sharedSecret);
  // The length counts decoded bytes, but the record keeps the Base64 text as received.
  if (!secret || secret->size() != 32) return refusal("invalid automatic transfer key");

  const std::filesystem::path saveDir = pathFromUtf8(automaticSaveDir(folders));
  const Time now = platform::localTime(clock());

  autoRegisterAck ack;
  Result<uint64_t> line = uint64_t{0};
  {
    MutexLock lock(l.autoMu);
    // Must come before the null check: when the file could not be read at start, autoLedger is
    // null too, and making a new one would overwrite a ledger that may be intact.
    if (!l.unavailable.empty()) return refusal("automatic transfer ledger is unavailable");
    const bool madeNow = !l.autoLedger;
    if (madeNow) l.autoLedger = newAutoLedger();
    auto& devices = l.autoLedger->Devices;
    auto it = devices.find(deviceID);
    if (it == devices.end()) {
      autoDeviceRecord record;
      record.DeviceID = deviceID;
      record.DeviceName = name;
      record.CreatedAt = now;
      // Chosen once, so a phone renamed later keeps its folder. If another device already uses
      // "iphone", a new "iPhone" gets "iPhone (2)", provided nothing on disk has that name.
      record.FolderName = autoFolderNameLocked(l, saveDir, deviceID, name);
      it = devices.emplace(deviceID, std::move(record)).first;
    }
    autoDeviceRecord& device = it->second;
    device.DeviceName = name;
    device.SharedSecret = sharedSecret;
    device.UnopenedSharedSecret.clear();
    device.UpdatedAt = now;
    // A folder that cannot be made does not stop the registration. With no save folder the path
    // would be relative to the working directory, hence the check.
    if (!saveDir.empty()) (void)platform::makeDirs(saveDir / pathFromUtf8(device.FolderName), 0755);
    ack.LibraryID = l.autoLedger->LibraryID;
    ack.FolderName = device.FolderName;
    // A ledger made just now has no file yet for the journal to follow.
    if (madeNow) {
      if (auto st = saveAutoLedgerLocked(l); !st) return refusal(st.error());
      ack.OK = true;
      return ack;
    }
    // Appended under the same hold of autoMu as the change, so journal lines follow the order in
    // which memory changed.
    line = journalAutoLedgerChangeLocked(l, deviceChange(device));
  }
  // Acknowledged only once on disk, so an acknowledged registration survives a crash.
  if (auto st = waitAutoLedgerChange(l, line); !st) return refusal(st.error());
  ack.OK = true;
  return ack;
}

std::optional<autoDeviceRecord> autoDevice(LedgerStore& l, const std::string& deviceID,
                                           const std::string& libraryID) {
  MutexLock lock(l.autoMu);
  if (!libraryMatchesLocked(l, libraryID)) return std::nullopt;
  auto it = l.autoLedger->Devices.find(deviceID);
  if (it == l.autoLedger->Devices.end()) return std::nullopt;
  return deviceWithoutAssets(it->second);
}

TrustedDevices trustedDevices(LedgerStore& l) {
  TrustedDevices trusted;
  MutexLock lock(l.autoMu);
  if (!l.autoLedger) return trusted;
  trusted.libraryID = l.autoLedger->LibraryID;
  for (const auto& [id, d] : l.autoLedger->Devices)
    trusted.devices.push_back(deviceWithoutAssets(d));
  return trusted;
}

std::optional<AutoDeviceKey> autoDeviceKey(LedgerStore& l, const std::string& deviceID) {
  MutexLock lock(l.autoMu);
  if (!l.autoLedger) return std::nullopt;
  auto it = l.autoLedger->Devices.find(deviceID);
  if (it == l.autoLedger->Devices.end()) return std::nullopt;
  return AutoDeviceKey{l.autoLedger->LibraryID, it->second.SharedSecret};
}

Status updateAutoBaseline(LedgerStore& l, const WallClock& clock, const std::string& deviceID,
                          const std::string& libraryID, bool reset,
                          const std::vector<std::string>& keys,
                          bool /*final: the list is always in its final form*/) {
  if (!safeID(deviceID)) return fail("invalid iPhone identity");
  // One invalid key refuses the whole chunk before the ledger is touched.
  if (!std::ranges::all_of(keys, [](const std::string& k) { return validAutoKey(k); }))
    return fail("invalid photo identity");

  // The change takes sorted keys without repeats: b, a, b becomes a, b.
  std::vector<std::string> added = keys;
  std::ranges::sort(added);
  added.erase(std::ranges::unique(added).begin(), added.end());

  const Time now = platform::localTime(clock());
  Result<uint64_t> line = uint64_t{0};
  {
    MutexLock lock(l.autoMu);
    if (!libraryMatchesLocked(l, libraryID)) return fail("automatic transfer library mismatch");
    if (!l.autoLedger->Devices.contains(deviceID))
      return fail("iPhone is not trusted for automatic transfer");
    // Kept sorted without repeats, so a chunk sent twice adds nothing; past the bound the chunk
    // is refused and nothing changes.
    const ledgerChange change = baselineChange(deviceID, reset, std::move(added), now);
    // Applied before it is journaled, so a refused chunk leaves no line to replay. If the journal
    // then fails, the keys stay in memory, the caller gets the error and a flush is scheduled.
    if (auto st = applyLedgerChange(*l.autoLedger, change); !st) return st;
    line = journalAutoLedgerChangeLocked(l, change);
  }
  return waitAutoLedgerChange(l, line);
}

Result<autoBaselinePageBody> autoBaselinePage(LedgerStore& l, const std::string& deviceID,
                                              const std::string& libraryID, int64_t offset,
                                              int64_t limit) {
  MutexLock lock(l.autoMu);
  auto device = queriedDeviceLocked(l, deviceID, libraryID);
  if (!device) return device.takeError();
  const auto& baseline = (*device)->Baseline;
  const auto length = static_cast<int64_t>(baseline.size());
  offset = std::max<int64_t>(offset, 0);
  autoBaselinePageBody page;
  // Also the answer for an empty baseline, where NextOffset is 0.
  if (offset >= length) {
    page.NextOffset = length;
    page.Done = true;
    return page;
  }
  // A limit out of range falls back to the default rather than to the nearest bound: 5000 gives
  // 400 keys, not 1000. With 900 keys, such pages end at 400, 800 and 900, and the last one is
  // Done.
  const int64_t size = limit >= 1 && limit <= kMaxPageSize ? limit : kDefaultPageSize;
  const int64_t end = std::min(offset + size, length);
  page.Keys.assign(baseline.begin() + offset, baseline.begin() + end);
  page.NextOffset = end;
  page.Done = end == length;
  return page;
}

Result<std::vector<std::string>> autoCompletedAssets(LedgerStore& l, const std::string& deviceID,
                                                     const std::string& libraryID,
                                                     const std::vector<std::string>& assetKeys,
                                                     int64_t /*totalItems*/, bool /*final*/) {
  if (assetKeys.size() > kMaxStatusKeys) return fail("too many photo identities");
  MutexLock lock(l.autoMu);
  auto device = queriedDeviceLocked(l, deviceID, libraryID);
  if (!device) return device.takeError();
  const auto& assets = (*device)->Assets;
  std::vector<std::string> completed;
  for (const auto& key : assetKeys) {
    // Invalid keys are left out like unknown or incomplete assets, without failing the request.
    if (!validAutoKey(key)) continue;
    auto it = assets.find(key);
    if (it != assets.end() && it->second.Completed) completed.push_back(key);
  }
  return completed;
}

}  // namespace pelicove
