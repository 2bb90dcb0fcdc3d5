// The journal beside ledger.json: every change of the ledger is one line, on disk before the
// phone hears of it, and ledger.json is rewritten (folded) only now and then. Lines are queued in
// the order of the changes (under autoMu) and written by whichever waiting thread gets the file
// first, so one sync covers the lines that several streams queued meanwhile.
//
// Files: "ledger.journal", and while a fold runs (or after one failed) "ledger.journal.folding",
// which holds the lines older than those of the current file. Start-up reads ledger.json, then
// both files in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/append_file.h"

namespace pelicove {

class LedgerJournal {
 public:
  explicit LedgerJournal(const std::filesystem::path& ledgerFile);
  LedgerJournal(const LedgerJournal&) = delete;
  LedgerJournal& operator=(const LedgerJournal&) = delete;

  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& foldingFile() const { return folding_; }

  // Start-up, after replay: lines continue after lastSeq, in a journal of this library. The
  // files on disk hold journalBytes of lines not yet folded.
  void resume(const std::string& libraryID, uint64_t lastSeq, uint64_t journalBytes,
              uint64_t ledgerBytes) EXCLUDES(mu_);

  // Queues body as the next line and returns its number. Called under autoMu, so the lines
  // follow the order of the changes; no disk access. A journal of another library (a ledger made
  // anew) is emptied first.
  uint64_t append(const std::string& libraryID, std::string_view body) EXCLUDES(fileMu_, mu_);
  // Returns once line seq, and every line before it, is on disk.
  Status waitDurable(uint64_t seq) EXCLUDES(fileMu_, mu_);

  // True once for each time the lines pass a quarter of ledger.json's size (and 256 KiB): the
  // caller then folds, and calls foldEnded afterwards.
  bool takeFoldDue() EXCLUDES(mu_);
  void foldEnded(uint64_t ledgerBytes) EXCLUDES(mu_);
  // Lines written or queued since the last rotation.
  bool hasLines() const EXCLUDES(mu_);

  // For a fold: every line on disk moves into the folding file (appended to one a failed fold
  // left) and the current file starts empty. Queued lines stay queued for the new file.
  Status rotate() EXCLUDES(fileMu_, mu_);
  // After ledger.json holds everything of the folding file.
  Status dropFolded() EXCLUDES(fileMu_);
  // Removes both files: ledger.json was just written from a ledger that holds every line.
  Status discard() EXCLUDES(fileMu_, mu_);

  // How the journal's file is opened; tests put in files that fail.
  using Opener =
      std::function<Result<std::unique_ptr<platform::AppendFile>>(const std::filesystem::path&)>;
  void openFilesWith(Opener opener) EXCLUDES(fileMu_);

  // Figures for tests and benchmarks.
  uint64_t bytesWritten() const EXCLUDES(mu_);
  uint64_t syncs() const EXCLUDES(mu_);

  // Whoever holds fileMu_ writes; mu_ guards the queue and is held only for moments.
  mutable Mutex fileMu_ ACQUIRED_BEFORE(mu_);
  mutable Mutex mu_;

 private:
  Status openLocked() REQUIRES(fileMu_) EXCLUDES(mu_);

  const std::filesystem::path file_;
  const std::filesystem::path folding_;

  Opener opener_ GUARDED_BY(fileMu_);
  std::unique_ptr<platform::AppendFile> out_ GUARDED_BY(fileMu_);

  std::string libraryID_ GUARDED_BY(mu_);
  bool restart_ GUARDED_BY(mu_) = false;  // the library changed: empty the files first
  std::string queue_ GUARDED_BY(mu_);
  uint64_t lastSeq_ GUARDED_BY(mu_) = 0;     // the last line queued
  uint64_t durableSeq_ GUARDED_BY(mu_) = 0;  // every line up to it is on disk
  uint64_t linesBytes_ GUARDED_BY(mu_) = 0;  // since the last rotation, queued ones included
  uint64_t foldAt_ GUARDED_BY(mu_) = 0;
  bool foldRunning_ GUARDED_BY(mu_) = false;
  uint64_t bytesWritten_ GUARDED_BY(mu_) = 0;
  uint64_t syncs_ GUARDED_BY(mu_) = 0;
};

}  // namespace pelicove
