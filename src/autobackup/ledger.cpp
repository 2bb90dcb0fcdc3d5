#include "autobackup/ledger.h"

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "autobackup/ledger_json.h"
#include "base/log.h"
#include "base/strformat.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/keep_aside.h"
#include "platform/random.h"
#include "receive/output_names.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

constexpr auto kFlushDelay = std::chrono::milliseconds(250);
constexpr auto kFlushRepeatDelay = std::chrono::milliseconds(100);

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
  (void)fs::symlink_status(dir / name, ec);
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
    if (decoded && !decoded->ledger.LibraryID.empty()) {
      auto ledger = std::make_unique<autoLedger>(std::move(decoded->ledger));
      if (decoded->unopenedSecrets > 0) {
        logLine(
            strformat("automatic ledger: %d trusted phone secret(s) were protected with another "
                      "key and stay as stored; those phones pair again or wait for that key",
                      decoded->unopenedSecrets));
      }
      if (decoded->plainSecrets) {
        MutexLock lock(l.autoMu);
        (void)writeLedgerLocked(l, *ledger);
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
  auto ledger = newAutoLedger();
  MutexLock lock(l.autoMu);
  (void)writeLedgerLocked(l, *ledger);
  return ledger;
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

void flushAutoLedgerSoon(LedgerStore& l) {
  std::this_thread::sleep_for(kFlushDelay);
  for (;;) {
    // A copy is taken under autoMu and encoded after releasing it: encoding a large library
    // takes seconds, during which receiving threads would otherwise wait. Its number is taken
    // with the copy, so writes stay in the order of the states they hold.
    std::unique_ptr<autoLedger> snapshot;
    uint64_t seq = 0;
    {
      MutexLock lock(l.autoMu);
      if (!l.autoLedgerDirty || !l.autoLedger) {
        l.autoLedgerFlushScheduled = false;
        return;
      }
      snapshot = std::make_unique<autoLedger>(*l.autoLedger);
      seq = ++l.autoLedgerEncodeSeq;
      l.autoLedgerDirty = false;
    }
    auto encoded = encodeAutoLedger(*snapshot, l.protection());
    snapshot.reset();
    if (!encoded) {
      logf("automatic ledger marshal: %s", encoded.error().c_str());
      MutexLock lock(l.autoMu);
      l.autoLedgerDirty = true;
      l.autoLedgerFlushScheduled = false;
      return;
    }
    if (auto st = writeAutoLedgerEncoding(l, seq, *encoded); !st) {
      logf("automatic ledger flush: %s", st.error().c_str());
      MutexLock lock(l.autoMu);
      l.autoLedgerDirty = true;
      l.autoLedgerFlushScheduled = false;
      return;
    }
    {
      MutexLock lock(l.autoMu);
      if (!l.autoLedgerDirty) {
        l.autoLedgerFlushScheduled = false;
        return;
      }
    }
    std::this_thread::sleep_for(kFlushRepeatDelay);
  }
}

namespace {

// A copy taken under autoMu, encoded and written after releasing it.
Status writeSnapshot(LedgerStore& l, bool onlyWhenDirty) EXCLUDES(l.autoMu) {
  std::unique_ptr<autoLedger> snapshot;
  uint64_t seq = 0;
  {
    MutexLock lock(l.autoMu);
    if (!l.autoLedger || (onlyWhenDirty && !l.autoLedgerDirty)) return {};
    snapshot = std::make_unique<autoLedger>(*l.autoLedger);
    seq = ++l.autoLedgerEncodeSeq;
    l.autoLedgerDirty = false;
  }
  auto encoded = encodeAutoLedger(*snapshot, l.protection());
  Status st = encoded ? writeAutoLedgerEncoding(l, seq, *encoded) : Status(encoded.takeError());
  if (!st) {
    MutexLock lock(l.autoMu);
    l.autoLedgerDirty = true;
  }
  return st;
}

}  // namespace

Status flushAutoLedgerNow(LedgerStore& l) {
  return writeSnapshot(l, true);
}

Status saveAutoLedgerUnlocked(LedgerStore& l) {
  return writeSnapshot(l, false);
}

void startAutoLedgerFlush(LedgerStore& l) {
  l.threads().spawn([&l] { flushAutoLedgerSoon(l); });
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
