/*
 * Builds the changes that journal lines carry, turns them into compact JSON and back, and applies
 * them to the ledger in memory. Text goes through decodeLedgerChange, which refuses what
 * validChange does not accept, and then to applyLedgerChange; replayJournal takes the parsed
 * entries along that path in file order. A device's own change has to come before its components,
 * publishing lines and baseline chunks, which fail while the device is unknown. No lock is taken
 * here, so the caller guards the ledger it passes in.
 */
#include "autobackup/ledger_changes.h"

#include <algorithm>
#include <iterator>

#include "autobackup/ledger_journal_lines.h"
#include "autobackup/ledger_json.h"
#include "base/codec.h"
#include "base/ids.h"
#include "base/json.h"

namespace pelicove {
namespace {

// Baseline keys must rise strictly, because applyLedgerChange merges them with set_union, which
// needs sorted input. The search is for a neighbouring pair whose left key is greater or equal, so
// both "b, a" and "b, b" are refused.
bool validChange(const ledgerChange& c) {
  if (c.Op == kChangeHeader) return !c.LibraryID.empty();
  if (!safeID(c.DeviceID)) return false;
  if (c.Op == kChangeComponent || c.Op == kChangePublishing)
    return validAutoKey(c.AssetKey) && c.Component.Index >= 0 && c.ComponentCount >= 0;
  if (c.Op == kChangeBaseline)
    return std::ranges::all_of(c.Keys, [](const std::string& k) { return validAutoKey(k); }) &&
           std::ranges::adjacent_find(c.Keys, std::ranges::greater_equal()) == c.Keys.end();
  return c.Op == kChangeDevice;
}

}  // namespace

ledgerChange headerChange(const std::string& libraryID) {
  ledgerChange c;
  c.Op = kChangeHeader;
  c.LibraryID = libraryID;
  return c;
}

ledgerChange componentChange(const std::string& deviceID, const std::string& assetKey,
                             int64_t componentCount, const autoComponentRecord& component) {
  ledgerChange c;
  c.Op = kChangeComponent;
  c.DeviceID = deviceID;
  c.AssetKey = assetKey;
  c.ComponentCount = componentCount;
  c.Component = component;
  c.UpdatedAt = component.UpdatedAt;
  return c;
}

ledgerChange publishingChange(const std::string& deviceID, const std::string& assetKey,
                              int64_t componentCount, const autoComponentRecord& component) {
  ledgerChange c = componentChange(deviceID, assetKey, componentCount, component);
  c.Op = kChangePublishing;
  return c;
}

ledgerChange deviceChange(const autoDeviceRecord& device) {
  ledgerChange c;
  static_cast<autoDeviceIdentity&>(c) = device;
  c.Op = kChangeDevice;
  return c;
}

ledgerChange baselineChange(const std::string& deviceID, bool reset, std::vector<std::string> keys,
                            Time updatedAt) {
  ledgerChange c;
  c.Op = kChangeBaseline;
  c.DeviceID = deviceID;
  c.Reset = reset;
  c.Keys = std::move(keys);
  c.UpdatedAt = updatedAt;
  return c;
}

Result<std::string> encodeLedgerChange(const ledgerChange& change,
                                       platform::DataProtection& protection) {
  json::Writer w([&protection](std::string_view secret) -> Result<std::string> {
    return sealSharedSecret(secret, protection);
  });
  auto value = w.value(change);
  // A failure to seal the secret surfaces only here, so value must not be encoded before this
  // check.
  if (!w.ok()) return fail(w.error());
  return json::encodeCompact(value);
}

Result<ledgerChange> decodeLedgerChange(std::string_view text,
                                        platform::DataProtection& protection) {
  auto change = json::decode<ledgerChange>(text);
  if (!change) return change.takeError();
  if (!validChange(*change)) return fail("invalid ledger change");
  // A failed recovery is ignored: the device is still registered, and its later lines do not fail
  // for an unknown device.
  if (change->Op == kChangeDevice)
    (void)recoverSharedSecret(change->SharedSecret, change->UnopenedSharedSecret, protection);
  return std::move(change).value();
}

journalReplay replayJournal(autoLedger& ledger, std::string_view text,
                            platform::DataProtection& protection, uint64_t lastSeq) {
  journalReplay out;
  out.lastSeq = lastSeq;
  const parsedJournal parsed = parseJournal(text);
  out.passedOver = parsed.damaged;
  // Headers are checked before any change is applied, so a journal of another library leaves the
  // ledger untouched.
  for (const auto& entry : parsed.entries) {
    if (entry.seq != 0) continue;
    auto header = json::decode<ledgerChange>(entry.body);
    if (header && header->Op == kChangeHeader && header->LibraryID != ledger.LibraryID) {
      out.otherLedger = true;
      return out;
    }
  }
  for (const auto& entry : parsed.entries) {
    if (entry.seq == 0 || entry.seq <= out.lastSeq) continue;
    auto change = decodeLedgerChange(entry.body, protection);
    if (change && change->Op != kChangeHeader && applyLedgerChange(ledger, *change)) {
      ++out.applied;
      if (change->Op == kChangePublishing) out.publishing.push_back(std::move(change).value());
    } else {
      ++out.passedOver;
    }
    // The number advances even past a line that failed. With lastSeq 7, entries 6, 7, 8 and a
    // repeated 8 lead to one attempt, at the first 8.
    out.lastSeq = entry.seq;
  }
  return out;
}

Status applyLedgerChange(autoLedger& ledger, const ledgerChange& c) {
  if (c.Op == kChangeDevice) {
    // Only the identity part is assigned, so a device registered again keeps its assets and
    // baseline.
    static_cast<autoDeviceIdentity&>(ledger.Devices[c.DeviceID]) = c;
    return {};
  }
  auto device = ledger.Devices.find(c.DeviceID);
  if (device == ledger.Devices.end()) return fail("unknown iPhone");
  if (c.Op == kChangePublishing) return {};
  if (c.Op == kChangeComponent) {
    autoAssetRecord& asset = device->second.Assets[c.AssetKey];
    asset.ComponentCount = std::max(asset.ComponentCount, c.ComponentCount);
    // Keyed by index, so a repeated component replaces itself and is not counted twice. With a
    // count of 2, index 0 leaves the asset incomplete and index 1 completes it; a count of 0 never
    // does.
    asset.Components[std::to_string(c.Component.Index)] = c.Component;
    asset.Completed = asset.ComponentCount > 0 &&
                      static_cast<int64_t>(asset.Components.size()) >= asset.ComponentCount;
    asset.UpdatedAt = c.UpdatedAt;
    device->second.UpdatedAt = c.UpdatedAt;
    return {};
  }
  if (c.Op == kChangeBaseline) {
    auto& baseline = device->second.Baseline;
    // A ledger from an earlier build may hold an unsorted list: it is put in order once.
    if (!c.Reset && !std::ranges::is_sorted(baseline)) {
      std::ranges::sort(baseline);
      baseline.erase(std::ranges::unique(baseline).begin(), baseline.end());
    }
    static const std::vector<std::string> none;
    // Refers to the baseline without copying it, so the union goes into a separate vector and
    // replaces the baseline only once its size has passed the bound.
    const auto& kept = c.Reset ? none : baseline;
    std::vector<std::string> merged;
    merged.reserve(kept.size() + c.Keys.size());
    std::ranges::set_union(kept, c.Keys, std::back_inserter(merged));
    if (merged.size() > kMaxBaselineKeys) return fail("too many photo identities");
    baseline = std::move(merged);
    device->second.UpdatedAt = c.UpdatedAt;
    return {};
  }
  return fail("invalid ledger change");
}

}  // namespace pelicove
