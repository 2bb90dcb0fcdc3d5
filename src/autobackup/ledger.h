// The automatic-backup ledger's persistence: loading at start-up with the journal's replay, the
// journal lines of changes and their durability, the folds that rewrite ledger.json, the
// synchronous save, the delayed flush from memory, and the choice of a device's folder name.
// Operations ending in Locked expect the store's autoMu to be held.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "autobackup/ledger_changes.h"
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
// kept) stays as it is: nothing is returned, and the store's unavailable says why. The journal's
// lines are applied after ledger.json, each file first cut after its last whole line; a journal
// of another ledger is kept beside as "ledger.journal.unmatched-<time>". A publishing line
// without its component's line is recorded when the file at its path has its size and hash.
std::unique_ptr<autoLedger> loadOrCreateAutoLedger(LedgerStore& l) EXCLUDES(l.autoMu);
// Start-up's use of it: the loaded or made ledger goes into the store. Returns why the ledger is
// unavailable (the store's unavailable), or "" when it is in use.
std::string startAutoLedger(LedgerStore& l) EXCLUDES(l.autoMu);

// The key of LedgerStore::publishing: one component of one asset of one device.
std::string publishingKey(const ledgerChange& c);

// Queues the journal line of a change just made under autoMu; its number, for
// waitAutoLedgerChange after releasing autoMu. Fails only when the change cannot be encoded.
Result<uint64_t> journalAutoLedgerChangeLocked(LedgerStore& l, const ledgerChange& change)
    REQUIRES(l.autoMu);
// Returns once the line is on disk; only then may the phone hear that the change is stored. A
// failure is logged and leaves the ledger dirty for a delayed flush from memory. Starts a fold
// when the journal has grown enough.
Status waitAutoLedgerChange(LedgerStore& l, const Result<uint64_t>& seq) EXCLUDES(l.autoMu);

// Rewrites ledger.json from ledger.json and the journal's lines, which move aside first; while it
// reads, replays, encodes and writes, it holds no lock a receiving thread waits for.
Status foldAutoLedgerJournal(LedgerStore& l) EXCLUDES(l.autoMu, l.autoLedgerFoldMu);

Status saveAutoLedger(LedgerStore& l) EXCLUDES(l.autoMu);
// Writes the whole ledger now, file write included, while the caller holds autoMu.
Status saveAutoLedgerLocked(LedgerStore& l) REQUIRES(l.autoMu);

// Writes the ledger encoding numbered seq (numbers are given under autoMu as encodings are made)
// unless a newer one has already reached the file; that counts as success.
Status writeAutoLedgerEncoding(LedgerStore& l, uint64_t seq, std::string_view text)
    EXCLUDES(l.autoLedgerWriteMu);

// Waits, then writes the ledger from memory if it is dirty (changes the journal could not take),
// repeating while it keeps changing. Runs on its own thread; started when no flush is scheduled.
void flushAutoLedgerSoon(LedgerStore& l) EXCLUDES(l.autoMu, l.autoLedgerFoldMu);
// At a clean end: folds what the journal holds, or the ledger is dirty with, into ledger.json
// from memory, so the file stands alone again. A failure leaves it dirty; the journal is intact.
Status flushAutoLedgerNow(LedgerStore& l) EXCLUDES(l.autoMu, l.autoLedgerFoldMu);
// Starts flushAutoLedgerSoon on a thread that an orderly end waits for (the store's threads).
void startAutoLedgerFlush(LedgerStore& l);

// The folder below autoSaveDir for a device, unique among devices without regard to letter case
// and not taken by anything already in autoSaveDir. autoSaveDir is passed in because it lives
// under Folders::mu, which must not be taken while autoMu is held.
std::string autoFolderNameLocked(LedgerStore& l, const std::filesystem::path& autoSaveDir,
                                 const std::string& deviceID, const std::string& deviceName)
    REQUIRES(l.autoMu);

}  // namespace pelicove
