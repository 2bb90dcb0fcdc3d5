#include "autobackup/ledger.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "autobackup/ledger_json.h"
#include "base/log.h"
#include "base/strformat.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/keep_aside.h"
#include "platform/partial_file.h"
#include "platform/random.h"
#include "platform/thread_priority.h"
#include "transfer/low_impact_sha256.h"
#include "transfer/os_error.h"
#include "transfer/output_names.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

constexpr auto kFlushDelay = std::chrono::milliseconds(250);
constexpr auto kFlushRepeatDelay = std::chrono::milliseconds(100);
// A disk that keeps failing is tried again at most this far apart.
constexpr auto kFlushRetryMax = std::chrono::milliseconds(5000);
constexpr size_t kTornBytesLogged = 200;

struct numberedEncoding {
  uint64_t seq = 0;
  std::string text;
};

Result<numberedEncoding> encodeLocked(LedgerStore& l, const autoLedger& ledger) REQUIRES(l.autoMu) {
  auto text = encodeAutoLedger(ledger, l.protection());
  if (!text) return text.takeError();
  return numberedEncoding{++l.autoLedgerEncodeSeq, std::move(text).value()};
}

Status writeLedgerLocked(LedgerStore& l, const autoLedger& ledger) REQUIRES(l.autoMu) {
  auto encoded = encodeLocked(l, ledger);
  if (!encoded) return encoded.takeError();
  return writeAutoLedgerEncoding(l, encoded->seq, encoded->text);
}

// True unless the folder certainly holds nothing of that name.
bool nameTaken(const fs::path& dir, const std::string& name) {
  if (dir.empty()) return false;
  std::error_code ec;
  (void)fs::symlink_status(dir / pathFromUtf8(name), ec);
  return ec != std::errc::no_such_file_or_directory;
}

}  // namespace

fs::path autoLedgerPath(const fs::path& dataDir) {
  return dataDir / "AutoTransfer" / "ledger.json";
}

std::unique_ptr<autoLedger> newAutoLedger() {
  auto ledger = std::make_unique<autoLedger>();
  ledger->Version = 1;
  ledger->LibraryID = platform::randomHexID(16);
  return ledger;
}

std::string publishingKey(const ledgerChange& c) {
  return c.DeviceID + " " + c.AssetKey + " " + std::to_string(c.Component.Index);
}

namespace {

bool componentRecorded(const autoLedger& ledger, const ledgerChange& c) {
  auto device = ledger.Devices.find(c.DeviceID);
  if (device == ledger.Devices.end()) return false;
  auto asset = device->second.Assets.find(c.AssetKey);
  return asset != device->second.Assets.end() &&
         asset->second.Components.contains(std::to_string(c.Component.Index));
}

// A run that died mid-line leaves a last line without its line feed, and lines appended after it
// would join it and fail their check at every start. The file is cut after its last whole line.
void cutTornLine(const fs::path& file, std::string& text) {
  if (text.empty() || text.back() == '\n') return;
  const size_t keep = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  const std::string_view torn = std::string_view(text).substr(keep);
  auto out = platform::openAppendFile(file);
  Status st = out ? (*out)->truncate(static_cast<int64_t>(keep)) : Status(fail(out.error()));
  if (st && out) st = (*out)->syncData();
  logf("automatic ledger journal %s ended in a torn line of %zu bytes%s: %s",
       utf8Path(file.filename()).c_str(), torn.size(),
       st ? ", cut after its last whole line" : (", not cut: " + st.error()).c_str(),
       quotedText(torn.substr(0, kTornBytesLogged)).c_str());
  if (st) text.resize(keep);
}

// Publishing lines without a line of their component: the run stopped between the rename and
// that line, or before the rename. A file at the path with the size and hash is the component;
// anything else there (or nothing) means the rename never happened.
void settlePublishing(LedgerStore& l, autoLedger& ledger, std::vector<ledgerChange> lines) {
  std::map<std::string, ledgerChange> open;
  for (auto& c : lines) open[publishingKey(c)] = std::move(c);
  for (auto& [key, c] : open) {
    if (componentRecorded(ledger, c)) continue;
    const std::string& path = c.Component.Path;
    auto length = platform::fileLength(path);
    bool found = length && *length && **length == c.Component.Size;
    if (found) {
      auto sum = lowImpactSHA256(path);
      found = sum && equalFoldAscii(*sum, c.Component.SHA256);
    }
    if (!found) {
      logf(
          "automatic ledger: component was not published before the stop device=%s asset=%s "
          "component=%lld path=%s",
          c.DeviceID.c_str(), c.AssetKey.c_str(), static_cast<long long>(c.Component.Index),
          quotedText(path).c_str());
      continue;
    }
    c.Op = kChangeComponent;
    if (!applyLedgerChange(ledger, c)) continue;
    auto body = encodeLedgerChange(c, l.protection());
    Status st = body ? l.journal.waitDurable(l.journal.append(ledger.LibraryID, *body))
                     : Status(fail(body.error()));
    if (!st) {
      // The next flush writes it from memory.
      MutexLock lock(l.autoMu);
      l.autoLedgerDirty = true;
    }
    logf(
        "automatic ledger recorded a component published before the stop device=%s asset=%s "
        "component=%lld path=%s%s",
        c.DeviceID.c_str(), c.AssetKey.c_str(), static_cast<long long>(c.Component.Index),
        quotedText(path).c_str(), st ? "" : ("; journal: " + st.error()).c_str());
  }
}

// The journal's lines after ledger.json, the older file first. Files of another ledger are kept
// aside, never applied.
void replayJournalFiles(LedgerStore& l, autoLedger& ledger) {
  uint64_t lastSeq = 0;
  uint64_t bytes = 0;
  size_t applied = 0;
  size_t passedOver = 0;
  std::vector<ledgerChange> publishing;
  for (const auto& file : {l.journal.foldingFile(), l.journal.file()}) {
    auto text = platform::readFileIfPresent(file);
    if (!text) {
      logLine("automatic ledger journal cannot be read: " + text.error());
      continue;
    }
    if (!*text) continue;
    cutTornLine(file, **text);
    auto replay = replayJournal(ledger, **text, l.protection(), lastSeq);
    if (replay.otherLedger) {
      auto aside = platform::keepAside(file, "unmatched");
      logLine("automatic ledger journal belongs to another ledger; " +
              (aside ? "kept as " + utf8Path(aside->filename()) : "left: " + aside.error()));
      continue;
    }
    lastSeq = replay.lastSeq;
    bytes += (*text)->size();
    applied += replay.applied;
    passedOver += replay.passedOver;
    std::ranges::move(replay.publishing, std::back_inserter(publishing));
  }
  if (applied > 0 || passedOver > 0) {
    logf("automatic ledger journal replayed changes=%zu passed_over=%zu", applied, passedOver);
  }
  auto ledgerBytes = platform::fileLength(utf8Path(l.path()));
  l.journal.resume(ledger.LibraryID, lastSeq, bytes,
                   ledgerBytes && *ledgerBytes ? static_cast<uint64_t>(**ledgerBytes) : 0);
  settlePublishing(l, ledger, std::move(publishing));
}

// After the journal moved aside: the publishing lines still open go into the new file, so the
// folded one may go. The last line's number, 0 for none.
uint64_t requeuePublishingLocked(LedgerStore& l) REQUIRES(l.autoMu) {
  uint64_t last = 0;
  for (const auto& [key, c] : l.publishing) {
    if (auto seq = journalAutoLedgerChangeLocked(l, c)) last = *seq;
  }
  return last;
}

// The journal's lines cannot belong to a ledger made anew.
void setJournalAside(LedgerStore& l) {
  for (const auto& file : {l.journal.foldingFile(), l.journal.file()}) {
    auto exists = platform::entryExists(file);
    if (exists && *exists) (void)platform::keepAside(file, "unmatched");
  }
}

}  // namespace

std::string startAutoLedger(LedgerStore& l) {
  auto ledger = loadOrCreateAutoLedger(l);
  MutexLock lock(l.autoMu);
  l.autoLedger = std::move(ledger);
  return l.unavailable;
}

std::unique_ptr<autoLedger> loadOrCreateAutoLedger(LedgerStore& l) {
  (void)platform::makeDirs(l.path().parent_path(), 0700);
  auto text = platform::readFileIfPresent(l.path());
  if (!text) {
    // The file may well be intact (permissions, a failing disk): replacing it would forget every
    // trusted phone and every stored asset.
    logLine("automatic ledger cannot be read, automatic transfers are refused: " + text.error());
    MutexLock lock(l.autoMu);
    l.unavailable = text.error();
    return nullptr;
  }
  if (*text) {
    auto decoded = decodeAutoLedger(**text, l.protection());
    (*text)->clear();
    (*text)->shrink_to_fit();
    if (decoded && !decoded->ledger.LibraryID.empty()) {
      auto ledger = std::make_unique<autoLedger>(std::move(decoded->ledger));
      if (decoded->unopenedSecrets > 0) {
        logLine(
            strformat("automatic ledger: %d trusted phone secret(s) were protected with another "
                      "key and stay as stored; those phones pair again or wait for that key",
                      decoded->unopenedSecrets));
      }
      replayJournalFiles(l, *ledger);
      if (decoded->plainSecrets) {
        // Written whole, the file holds what the journal did too.
        MutexLock lock(l.autoMu);
        if (writeLedgerLocked(l, *ledger)) (void)l.journal.discard();
      }
      return ledger;
    }
    auto aside = platform::keepAside(l.path(), "damaged");
    if (!aside) {
      logLine("automatic ledger is damaged and cannot be kept, automatic transfers are refused: " +
              aside.error());
      MutexLock lock(l.autoMu);
      l.unavailable = aside.error();
      return nullptr;
    }
    logLine("automatic ledger is damaged; kept as " + aside->filename().string() +
            ", starting a new one");
  }
  setJournalAside(l);
  auto ledger = newAutoLedger();
  l.journal.resume(ledger->LibraryID, 0, 0, 0);
  MutexLock lock(l.autoMu);
  (void)writeLedgerLocked(l, *ledger);
  return ledger;
}

Result<uint64_t> journalAutoLedgerChangeLocked(LedgerStore& l, const ledgerChange& change) {
  if (!l.autoLedger) return fail("automatic transfer ledger is unavailable");
  auto body = encodeLedgerChange(change, l.protection());
  if (!body) return body.takeError();
  return l.journal.append(l.autoLedger->LibraryID, *body);
}

Status waitAutoLedgerChange(LedgerStore& l, const Result<uint64_t>& seq) {
  Status st = seq ? l.journal.waitDurable(*seq) : Status(fail(seq.error()));
  if (!st) {
    logf("automatic ledger journal: %s", st.error().c_str());
    bool startFlush = false;
    {
      MutexLock lock(l.autoMu);
      l.autoLedgerDirty = true;
      if (!l.autoLedgerFlushScheduled) {
        l.autoLedgerFlushScheduled = true;
        startFlush = true;
      }
    }
    if (startFlush) startAutoLedgerFlush(l);
    return st;
  }
  if (l.journal.takeFoldDue()) {
    const bool started = l.threads().spawn([&l] {
      platform::lowerThisThreadPriority();
      if (auto folded = foldAutoLedgerJournal(l); !folded)
        logf("automatic ledger fold: %s", folded.error().c_str());
    });
    // The next line asks again.
    if (!started) l.journal.foldEnded(0);
  }
  return {};
}

Status foldAutoLedgerJournal(LedgerStore& l) {
  MutexLock fold(l.autoLedgerFoldMu);
  // A clean end may have written everything while this fold waited for its turn.
  auto folding = platform::entryExists(l.journal.foldingFile());
  if (folding && !*folding && !l.journal.hasLines()) {
    l.journal.foldEnded(0);
    return {};
  }
  uint64_t seq = 0;
  uint64_t requeued = 0;
  Status st = l.journal.rotate();
  if (st) {
    MutexLock lock(l.autoMu);
    if (!l.autoLedger) st = fail("automatic transfer ledger is unavailable");
    seq = ++l.autoLedgerEncodeSeq;
    requeued = requeuePublishingLocked(l);
  }
  std::optional<std::string> encoded;
  if (st) {
    auto text = platform::readFile(l.path());
    auto decoded = text ? decodeAutoLedger(*text, l.protection())
                        : Result<decodedAutoLedger>(text.takeError());
    if (text) {
      text->clear();
      text->shrink_to_fit();
    }
    auto lines = platform::readFileIfPresent(l.journal.foldingFile());
    if (!decoded) {
      st = fail(decoded.error());
    } else if (!lines) {
      st = fail(lines.error());
    } else {
      if (*lines) (void)replayJournal(decoded->ledger, **lines, l.protection(), 0);
      auto out = encodeAutoLedger(decoded->ledger, l.protection());
      if (out)
        encoded = std::move(out).value();
      else
        st = fail(out.error());
    }
  }
  if (st) st = writeAutoLedgerEncoding(l, seq, *encoded);
  if (st && requeued != 0) st = l.journal.waitDurable(requeued);
  if (st) st = l.journal.dropFolded();
  // After a failure the next fold waits for as many lines again.
  l.journal.foldEnded(st ? encoded->size() : 0);
  return st;
}

// The flush writes after releasing autoMu, so a synchronous save may encode later and write
// first; the older encoding must then not replace the newer file.
Status writeAutoLedgerEncoding(LedgerStore& l, uint64_t seq, std::string_view text) {
  MutexLock lock(l.autoLedgerWriteMu);
  if (seq <= l.autoLedgerWrittenSeq) return {};
  // The folder may have been removed while the program runs.
  (void)platform::makeDirs(l.path().parent_path(), 0700);
  Status st = platform::atomicWriteFile(l.path(), text, 0600);
  if (st) {
    l.autoLedgerWrittenSeq = seq;
    ++l.autoLedgerWrites;
    l.autoLedgerBytesWritten += text.size();
  }
  return st;
}

Status saveAutoLedger(LedgerStore& l) {
  MutexLock lock(l.autoMu);
  return saveAutoLedgerLocked(l);
}

Status saveAutoLedgerLocked(LedgerStore& l) {
  if (!l.autoLedger) return fail("automatic transfer ledger is unavailable");
  return writeLedgerLocked(l, *l.autoLedger);
}

namespace {

// A copy of the ledger taken under autoMu together with the journal's rotation, so that the
// folding file holds nothing the copy lacks.
struct memorySnapshot {
  std::unique_ptr<autoLedger> ledger;
  uint64_t seq = 0;
  bool rotated = false;
  uint64_t requeued = 0;  // the last publishing line written again after the rotation
};

enum class WriteWhen { Dirty, DirtyOrJournal };

std::optional<memorySnapshot> takeSnapshot(LedgerStore& l, WriteWhen when)
    REQUIRES(l.autoLedgerFoldMu) EXCLUDES(l.autoMu) {
  MutexLock lock(l.autoMu);
  const bool wanted =
      l.autoLedgerDirty || (when == WriteWhen::DirtyOrJournal && l.journal.hasLines());
  if (!l.autoLedger || !wanted) return std::nullopt;
  memorySnapshot s;
  s.ledger = std::make_unique<autoLedger>(*l.autoLedger);
  s.seq = ++l.autoLedgerEncodeSeq;
  s.rotated = l.journal.rotate().ok();
  if (s.rotated) s.requeued = requeuePublishingLocked(l);
  l.autoLedgerDirty = false;
  return s;
}

void setDirty(LedgerStore& l) EXCLUDES(l.autoMu) {
  MutexLock lock(l.autoMu);
  l.autoLedgerDirty = true;
}

// Encodes and writes a snapshot; on success the folding file is no longer needed.
Status writeSnapshot(LedgerStore& l, memorySnapshot& s, bool logFailures)
    REQUIRES(l.autoLedgerFoldMu) EXCLUDES(l.autoMu) {
  auto encoded = encodeAutoLedger(*s.ledger, l.protection());
  s.ledger.reset();
  if (!encoded) {
    if (logFailures) logf("automatic ledger marshal: %s", encoded.error().c_str());
    setDirty(l);
    return encoded.takeError();
  }
  if (auto st = writeAutoLedgerEncoding(l, s.seq, *encoded); !st) {
    if (logFailures) logf("automatic ledger flush: %s", st.error().c_str());
    setDirty(l);
    return st;
  }
  if (s.rotated && (s.requeued == 0 || l.journal.waitDurable(s.requeued)))
    (void)l.journal.dropFolded();
  l.journal.foldEnded(encoded->size());
  return {};
}

}  // namespace

namespace {

void sleepUnlessStopping(LedgerStore& l, std::chrono::milliseconds d) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (auto left = d; left.count() > 0 && !l.stopping; left -= kSlice)
    std::this_thread::sleep_for(std::min(left, kSlice));
}

}  // namespace

void flushAutoLedgerSoon(LedgerStore& l) {
  sleepUnlessStopping(l, kFlushDelay);
  // Changes the journal could not take live only in memory until this succeeds, so a failing
  // disk is tried again, less often the longer it fails.
  auto wait = kFlushRepeatDelay;
  int failures = 0;
  for (;;) {
    {
      MutexLock fold(l.autoLedgerFoldMu);
      auto snapshot = takeSnapshot(l, WriteWhen::Dirty);
      if (snapshot && !writeSnapshot(l, *snapshot, failures == 0)) {
        ++failures;
        wait = std::min(wait * 2, kFlushRetryMax);
      } else if (snapshot && failures > 0) {
        logf("automatic ledger flush succeeded after %d failed attempt(s)", failures);
        failures = 0;
        wait = kFlushRepeatDelay;
      }
    }
    {
      MutexLock lock(l.autoMu);
      if (!l.autoLedgerDirty || !l.autoLedger || l.stopping) {
        l.autoLedgerFlushScheduled = false;
        return;
      }
    }
    sleepUnlessStopping(l, wait);
  }
}

Status flushAutoLedgerNow(LedgerStore& l) {
  MutexLock fold(l.autoLedgerFoldMu);
  auto snapshot = takeSnapshot(l, WriteWhen::DirtyOrJournal);
  if (!snapshot) return {};
  return writeSnapshot(l, *snapshot, false);
}

void startAutoLedgerFlush(LedgerStore& l) {
  const bool started = l.threads().spawn([&l] {
    platform::lowerThisThreadPriority();
    flushAutoLedgerSoon(l);
  });
  if (!started) {
    // The next change the journal cannot take schedules it again.
    MutexLock lock(l.autoMu);
    l.autoLedgerFlushScheduled = false;
  }
}

std::string autoFolderNameLocked(LedgerStore& l, const fs::path& autoSaveDir,
                                 const std::string& deviceID, const std::string& deviceName) {
  std::string base = trimSpace(deviceName).empty() ? "iPhone" : sanitizeName(deviceName);
  std::map<std::string, std::set<std::string>> users;  // lower-case folder name -> device ids
  if (l.autoLedger) {
    for (const auto& [id, device] : l.autoLedger->Devices) {
      if (!device.FolderName.empty()) users[asciiLower(device.FolderName)].insert(id);
    }
  }
  for (int64_t n = 1;; ++n) {
    std::string candidate =
        n == 1 ? base : strformat("%s (%lld)", base.c_str(), static_cast<long long>(n));
    auto it = users.find(asciiLower(candidate));
    if (it != users.end()) {
      if (it->second.contains(deviceID)) return candidate;
      continue;
    }
    if (!nameTaken(autoSaveDir, candidate)) return candidate;
  }
}

}  // namespace pelicove
