// One change of the automatic-backup ledger as the journal keeps it: a recorded component, a
// device's registration, or an accepted baseline chunk. Each states the values it leaves behind
// (a baseline chunk: the reset and the keys it adds), so applying a change twice, or applying
// changes that ledger.json already holds followed by the rest of the journal, ends in the same
// ledger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "autobackup/ledger_json.h"
#include "autobackup/ledger_types.h"
#include "base/result.h"
#include "platform/data_protection.h"

namespace pelicove {

// Photo identities one device's baseline may hold: the largest photo libraries on a phone run
// to a few hundred thousand items, so a million is never reached by a real one (about 70 MB of
// keys in the ledger at most).
inline constexpr size_t kMaxBaselineKeys = 1'000'000;

inline constexpr std::string_view kChangeHeader = "journal";
inline constexpr std::string_view kChangeComponent = "component";
inline constexpr std::string_view kChangeDevice = "device";
inline constexpr std::string_view kChangeBaseline = "baseline";
// A verified component about to be renamed to its final path: written before the rename, so a
// run that dies before the component's own line finds the file at start-up and records it. It
// changes nothing in the ledger by itself.
inline constexpr std::string_view kChangePublishing = "publishing";

// The device's own fields: whole in a device line; the id (and the time of a baseline) in others.
struct ledgerChange : autoDeviceIdentity {
  std::string Op;
  std::string LibraryID;  // header only: the ledger the journal belongs to
  // component
  std::string AssetKey;
  int64_t ComponentCount = 0;
  autoComponentRecord Component;
  // baseline
  bool Reset = false;
  std::vector<std::string> Keys;
};

template <class V>
void fields(V& v, ledgerChange& t) {
  const bool component = t.Op == kChangeComponent || t.Op == kChangePublishing;
  const bool device = t.Op == kChangeDevice;
  const bool baseline = t.Op == kChangeBaseline;
  v("op", t.Op);
  v.when(t.Op == kChangeHeader, "libraryId", t.LibraryID);
  v.when(!t.DeviceID.empty(), "deviceId", t.DeviceID);
  v.when(component, "assetKey", t.AssetKey);
  v.when(component, "componentCount", t.ComponentCount);
  v.when(component, "component", t.Component);
  v.when(device, "deviceName", t.DeviceName);
  v.when(device, "folderName", t.FolderName);
  if (device) {
    v.sealed("sharedSecret", t.SharedSecret, t.UnopenedSharedSecret);
  } else {
    v.when(false, "sharedSecret", t.SharedSecret);
  }
  v.when(device, "createdAt", t.CreatedAt);
  v.when(baseline, "reset", t.Reset);
  v.when(baseline, "keys", t.Keys);
  v.when(t.Op != kChangeHeader, "updatedAt", t.UpdatedAt);
}

ledgerChange headerChange(const std::string& libraryID);
ledgerChange componentChange(const std::string& deviceID, const std::string& assetKey,
                             int64_t componentCount, const autoComponentRecord& component);
// The same change announced before the file is at its path.
ledgerChange publishingChange(const std::string& deviceID, const std::string& assetKey,
                              int64_t componentCount, const autoComponentRecord& component);
// The device's own fields; its assets and baseline travel as changes of their own.
ledgerChange deviceChange(const autoDeviceRecord& device);
// keys sorted without repeats.
ledgerChange baselineChange(const std::string& deviceID, bool reset, std::vector<std::string> keys,
                            Time updatedAt);

// Compact JSON; the secret of a device change is sealed as in ledger.json.
Result<std::string> encodeLedgerChange(const ledgerChange& change,
                                       platform::DataProtection& protection);
// Outside input: anything but a change of a known kind with valid ids fails.
Result<ledgerChange> decodeLedgerChange(std::string_view text,
                                        platform::DataProtection& protection);

struct journalReplay {
  uint64_t lastSeq = 0;      // the highest line number applied or skipped as already applied
  size_t applied = 0;        // changes applied
  size_t passedOver = 0;     // damaged lines, and changes that failed to decode or apply
  bool otherLedger = false;  // the journal names another library: nothing of it was applied
  // Publishing lines in file order; whether their files made it is for the caller to settle.
  std::vector<ledgerChange> publishing;
};

// Applies the journal's lines to the ledger in order, passing over damaged ones and any whose
// number is not above lastSeq (already applied). Outside input: nothing in text makes it fail.
journalReplay replayJournal(autoLedger& ledger, std::string_view text,
                            platform::DataProtection& protection, uint64_t lastSeq);

// Applies a change other than a header (a publishing line changes nothing). A change the ledger
// cannot take (its device unknown, a
// baseline past its bound) fails and leaves the ledger as it was.
Status applyLedgerChange(autoLedger& ledger, const ledgerChange& change);

}  // namespace pelicove
