#include "autobackup/ledger_journal.h"

#include <algorithm>

#include "autobackup/ledger_changes.h"
#include "autobackup/ledger_journal_lines.h"
#include "base/json.h"
#include "platform/files.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

// Folding when the lines pass a quarter of ledger.json keeps start-up's replay short and costs
// each line about four times its own size in rewrites of ledger.json.
constexpr uint64_t kFoldFraction = 4;
constexpr uint64_t kMinFoldBytes = 256 * 1024;

fs::path beside(const fs::path& ledgerFile, const char* name) {
  return ledgerFile.parent_path() / name;
}

std::string headerLine(const std::string& libraryID) {
  json::Writer w;
  return journalLine(0, json::encodeCompact(w.value(headerChange(libraryID))));
}

}  // namespace

LedgerJournal::LedgerJournal(const fs::path& ledgerFile)
    : file_(beside(ledgerFile, "ledger.journal")),
      folding_(beside(ledgerFile, "ledger.journal.folding")) {
  MutexLock file(fileMu_);
  opener_ = platform::openAppendFile;
  MutexLock lock(mu_);
  foldAt_ = kMinFoldBytes;
}

void LedgerJournal::openFilesWith(Opener opener) {
  MutexLock file(fileMu_);
  opener_ = opener ? std::move(opener) : Opener(platform::openAppendFile);
  out_.reset();
}

void LedgerJournal::resume(const std::string& libraryID, uint64_t lastSeq, uint64_t journalBytes,
                           uint64_t ledgerBytes) {
  MutexLock lock(mu_);
  libraryID_ = libraryID;
  lastSeq_ = std::max(lastSeq_, lastSeq);
  durableSeq_ = lastSeq_;
  linesBytes_ = journalBytes;
  foldAt_ = std::max(kMinFoldBytes, ledgerBytes / kFoldFraction);
}

uint64_t LedgerJournal::append(const std::string& libraryID, std::string_view body) {
  MutexLock lock(mu_);
  if (libraryID != libraryID_) {
    // Lines of another ledger mean nothing to this one.
    libraryID_ = libraryID;
    restart_ = true;
    queue_.clear();
    linesBytes_ = 0;
  }
  const std::string line = journalLine(++lastSeq_, body);
  queue_ += line;
  linesBytes_ += line.size();
  return lastSeq_;
}

Status LedgerJournal::openLocked() {
  if (out_) return {};
  (void)platform::makeDirs(file_.parent_path(), 0700);
  auto opened = opener_(file_);
  if (!opened) return opened.takeError();
  out_ = std::move(opened).value();
  return {};
}

Status LedgerJournal::waitDurable(uint64_t seq) {
  // The first waiter to get the file writes everything queued so far; the others find their
  // line on disk when their turn comes.
  MutexLock file(fileMu_);
  std::string batch;
  std::string library;
  uint64_t upto = 0;
  bool restart = false;
  {
    MutexLock lock(mu_);
    if (durableSeq_ >= seq) return {};
    batch.swap(queue_);
    upto = lastSeq_;
    library = libraryID_;
    restart = restart_;
    restart_ = false;
  }
  if (restart) {
    out_.reset();
    (void)platform::removeFile(folding_);
    (void)platform::removeFile(file_);
  }
  Status st = openLocked();
  const int64_t before = out_ ? out_->length() : 0;
  const std::string header = before == 0 ? headerLine(library) : std::string();
  if (st) st = out_->append(asBytes(header + batch));
  if (st) st = out_->syncData();
  if (!st && out_) {
    // The lines go out again with the next write; what this one left is cut away, or, if even
    // that fails, left to fail its check at start-up.
    if (!out_->truncate(before)) out_.reset();
  }
  MutexLock lock(mu_);
  if (!st) {
    queue_.insert(0, batch);
    restart_ = restart_ || restart;
    return st;
  }
  durableSeq_ = std::max(durableSeq_, upto);
  bytesWritten_ += header.size() + batch.size();
  ++syncs_;
  return {};
}

bool LedgerJournal::takeFoldDue() {
  MutexLock lock(mu_);
  if (foldRunning_ || linesBytes_ < foldAt_) return false;
  foldRunning_ = true;
  return true;
}

void LedgerJournal::foldEnded(uint64_t ledgerBytes) {
  MutexLock lock(mu_);
  foldRunning_ = false;
  if (ledgerBytes > 0) foldAt_ = std::max(kMinFoldBytes, ledgerBytes / kFoldFraction);
}

bool LedgerJournal::hasLines() const {
  MutexLock lock(mu_);
  return linesBytes_ > 0;
}

Status LedgerJournal::rotate() {
  MutexLock file(fileMu_);
  out_.reset();
  Status st;
  auto folding = platform::entryExists(folding_);
  if (!folding) {
    st = folding.takeError();
  } else if (!*folding) {
    auto current = platform::entryExists(file_);
    if (!current) return current.takeError();
    if (*current) st = platform::renameReplace(file_, folding_);
  } else {
    // A fold that failed left its lines; the current ones follow them there.
    auto text = platform::readFileIfPresent(file_);
    if (!text) return text.takeError();
    if (*text && !(*text)->empty()) {
      auto out = platform::openAppendFile(folding_);
      if (!out) return out.takeError();
      st = (*out)->append(asBytes(**text));
      if (st) st = (*out)->syncData();
      // Lines in both files after a crash here are read once: replay skips repeated numbers.
      if (st) st = platform::removeFile(file_);
    }
  }
  if (!st) return st;
  MutexLock lock(mu_);
  linesBytes_ = queue_.size();
  return {};
}

Status LedgerJournal::dropFolded() {
  MutexLock file(fileMu_);
  return platform::removeFile(folding_);
}

Status LedgerJournal::discard() {
  MutexLock file(fileMu_);
  out_.reset();
  Status st = platform::removeFile(folding_);
  if (st) st = platform::removeFile(file_);
  if (!st) return st;
  MutexLock lock(mu_);
  linesBytes_ = queue_.size();
  return {};
}

uint64_t LedgerJournal::bytesWritten() const {
  MutexLock lock(mu_);
  return bytesWritten_;
}

uint64_t LedgerJournal::syncs() const {
  MutexLock lock(mu_);
  return syncs_;
}

}  // namespace pelicove
