// The automatic-backup ledger in memory with the locks and counters of its files. autoMu guards
// the ledger and its bookkeeping; changes go to the journal as they are made, and ledger.json is
// rewritten by folds, one at a time under autoLedgerFoldMu, each file write under
// autoLedgerWriteMu. Order: autoLedgerFoldMu, autoMu, the journal's locks, autoLedgerWriteMu.
// No other part's lock is taken while autoMu is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "autobackup/ledger_changes.h"
#include "autobackup/ledger_journal.h"
#include "autobackup/ledger_types.h"
#include "base/mutex.h"
#include "platform/data_protection.h"
#include "runtime/stream_threads.h"

namespace pelicove {

class LedgerStore {
 public:
  // file is "AutoTransfer"/"ledger.json" in the data directory; the delayed flush runs on a
  // thread counted by threads.
  LedgerStore(std::filesystem::path file, std::shared_ptr<platform::DataProtection> protection,
              StreamThreads& threads)
      : file_(std::move(file)),
        protection_(std::move(protection)),
        threads_(threads),
        journal(file_) {}
  LedgerStore(const LedgerStore&) = delete;
  LedgerStore& operator=(const LedgerStore&) = delete;

  const std::filesystem::path& path() const { return file_; }
  platform::DataProtection& protection() const { return *protection_; }
  StreamThreads& threads() const { return threads_; }

  Mutex autoLedgerFoldMu ACQUIRED_BEFORE(autoMu);
  Mutex autoMu ACQUIRED_BEFORE(autoLedgerWriteMu);
  std::unique_ptr<pelicove::autoLedger> autoLedger GUARDED_BY(autoMu);
  // Why the ledger file could not be loaded; while set, no ledger is made or written, so the
  // file stays for someone to repair.
  std::string unavailable GUARDED_BY(autoMu);
  // Changes the journal could not take: the next fold writes them from memory.
  bool autoLedgerDirty GUARDED_BY(autoMu) = false;
  bool autoLedgerFlushScheduled GUARDED_BY(autoMu) = false;
  // Components whose publishing line is journaled and whose own line is not yet made, by
  // publishingKey: a fold or flush that moves the journal aside writes them again, so a run that
  // dies before the component's line still finds them at start-up.
  std::map<std::string, ledgerChange> publishing GUARDED_BY(autoMu);
  // Encodings are numbered as they are made; one reaches the file only when it is newer than
  // the last one written, so a delayed flush never rolls back a synchronous save.
  uint64_t autoLedgerEncodeSeq GUARDED_BY(autoMu) = 0;

  // Set when the owner goes away: a delayed flush that keeps failing stops retrying.
  std::atomic<bool> stopping{false};

  Mutex autoLedgerWriteMu;
  uint64_t autoLedgerWrittenSeq GUARDED_BY(autoLedgerWriteMu) = 0;
  // Files written and their bytes since start: figures for tests and benchmarks.
  uint64_t autoLedgerWrites GUARDED_BY(autoLedgerWriteMu) = 0;
  uint64_t autoLedgerBytesWritten GUARDED_BY(autoLedgerWriteMu) = 0;

 private:
  const std::filesystem::path file_;
  const std::shared_ptr<platform::DataProtection> protection_;
  StreamThreads& threads_;

 public:
  LedgerJournal journal;
};

}  // namespace pelicove
