// The automatic-backup ledger's persistence: loading at start-up, the synchronous save, the
// delayed coalescing flush, and the choice of a device's folder name. Operations ending in
// Locked expect the store's autoMu to be held.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "autobackup/ledger_store.h"
#include "autobackup/ledger_types.h"
#include "base/result.h"

namespace pelicove {

// "AutoTransfer"/"ledger.json" in the data directory.
std::filesystem::path autoLedgerPath(const std::filesystem::path& dataDir);

// A fresh ledger: version 1, a new library id, no devices.
std::unique_ptr<autoLedger> newAutoLedger();

// Called once at start-up, before other threads run. A missing file is replaced by a fresh
// ledger, which is written at once; so is a damaged or id-less one, once it is kept beside as
// "ledger.json.damaged-<time>". A file that cannot be read (or a damaged one that cannot be
// kept) stays as it is: nothing is returned, and the store's unavailable says why.
std::unique_ptr<autoLedger> loadOrCreateAutoLedger(LedgerStore& l) EXCLUDES(l.autoMu);

Status saveAutoLedger(LedgerStore& l) EXCLUDES(l.autoMu);
// Writes the whole ledger now, file write included, while the caller holds autoMu.
Status saveAutoLedgerLocked(LedgerStore& l) REQUIRES(l.autoMu);

// Writes the ledger encoding numbered seq (numbers are given under autoMu as encodings are made)
// unless a newer one has already reached the file; that counts as success.
Status writeAutoLedgerEncoding(LedgerStore& l, uint64_t seq, std::string_view text)
    EXCLUDES(l.autoLedgerWriteMu);

// Waits, then writes the ledger if it is dirty, repeating while it keeps changing. Runs on its
// own thread; recordAutoComponent starts it when no flush is scheduled.
void flushAutoLedgerSoon(LedgerStore& l) EXCLUDES(l.autoMu);
// Writes the ledger now when it is dirty, without waiting: the end of the process must not lose
// what was recorded since the last write. A failure leaves it dirty.
Status flushAutoLedgerNow(LedgerStore& l) EXCLUDES(l.autoMu);
// The synchronous save of a change made under autoMu and released since: durable on success, as
// saveAutoLedgerLocked, but the large encoding and the write happen without autoMu, so receiving
// threads never wait for them. A failure leaves the ledger dirty for the next flush.
Status saveAutoLedgerUnlocked(LedgerStore& l) EXCLUDES(l.autoMu);
// Starts flushAutoLedgerSoon on a thread that an orderly end waits for (the store's threads).
void startAutoLedgerFlush(LedgerStore& l);

// The folder below autoSaveDir for a device, unique among devices without regard to letter case
// and not taken by anything already in autoSaveDir. autoSaveDir is passed in because it lives
// under App::mu, which must not be taken while autoMu is held.
std::string autoFolderNameLocked(LedgerStore& l, const std::filesystem::path& autoSaveDir,
                                 const std::string& deviceID, const std::string& deviceName)
    REQUIRES(l.autoMu);

}  // namespace pelicove
