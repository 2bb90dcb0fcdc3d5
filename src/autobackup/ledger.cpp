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

Result<numberedEncoding> encodeLocked(App& a, const autoLedger& ledger) {
  auto text = encodeAutoLedger(ledger, *a.dataProtection);
  if (!text) return text.takeError();
  return numberedEncoding{++a.autoLedgerEncodeSeq, std::move(text).value()};
}

Status writeLedgerLocked(App& a, const autoLedger& ledger) {
  auto encoded = encodeLocked(a, ledger);
  if (!encoded) return encoded.takeError();
  return writeAutoLedgerEncoding(a, encoded->seq, encoded->text);
}

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// True unless the folder certainly holds nothing of that name.
bool nameTaken(const fs::path& dir, const std::string& name) {
  if (dir.empty()) return false;
  std::error_code ec;
  (void)fs::symlink_status(dir / name, ec);
  return ec != std::errc::no_such_file_or_directory;
}

}  // namespace

fs::path autoLedgerPath(const App& a) {
  return a.dataDir / "AutoTransfer" / "ledger.json";
}

std::unique_ptr<autoLedger> newAutoLedger() {
  auto ledger = std::make_unique<autoLedger>();
  ledger->Version = 1;
  ledger->LibraryID = platform::randomHexID(16);
  return ledger;
}

std::unique_ptr<autoLedger> loadOrCreateAutoLedger(App& a) {
  (void)platform::makeDirs(autoLedgerPath(a).parent_path(), 0700);
  if (auto text = platform::readFile(autoLedgerPath(a))) {
    auto decoded = decodeAutoLedger(*text, *a.dataProtection);
    if (decoded && !decoded->ledger.LibraryID.empty()) {
      auto ledger = std::make_unique<autoLedger>(std::move(decoded->ledger));
      if (decoded->plainSecrets) {
        std::lock_guard lock(a.autoMu);
        (void)writeLedgerLocked(a, *ledger);
      }
      return ledger;
    }
    logLine("automatic ledger is unreadable; starting a new one");
  }
  auto ledger = newAutoLedger();
  std::lock_guard lock(a.autoMu);
  (void)writeLedgerLocked(a, *ledger);
  return ledger;
}

// The flush writes after releasing autoMu, so a synchronous save may encode later and write
// first; the older encoding must then not replace the newer file.
Status writeAutoLedgerEncoding(App& a, uint64_t seq, std::string_view text) {
  std::lock_guard lock(a.autoLedgerWriteMu);
  if (seq <= a.autoLedgerWrittenSeq) return {};
  // The folder may have been removed while the program runs.
  (void)platform::makeDirs(autoLedgerPath(a).parent_path(), 0700);
  Status st = platform::atomicWriteFile(autoLedgerPath(a), text, 0600);
  if (st) {
    a.autoLedgerWrittenSeq = seq;
    ++a.autoLedgerWrites;
    a.autoLedgerBytesWritten += text.size();
  }
  return st;
}

Status saveAutoLedger(App& a) {
  std::lock_guard lock(a.autoMu);
  return saveAutoLedgerLocked(a);
}

Status saveAutoLedgerLocked(App& a) {
  if (!a.autoLedger) return fail("automatic transfer ledger is unavailable");
  return writeLedgerLocked(a, *a.autoLedger);
}

void flushAutoLedgerSoon(App& a) {
  std::this_thread::sleep_for(kFlushDelay);
  for (;;) {
    // A copy is taken under autoMu and encoded after releasing it: encoding a large library
    // takes seconds, during which receiving threads would otherwise wait. Its number is taken
    // with the copy, so writes stay in the order of the states they hold.
    std::unique_ptr<autoLedger> snapshot;
    uint64_t seq = 0;
    {
      std::lock_guard lock(a.autoMu);
      if (!a.autoLedgerDirty || !a.autoLedger) {
        a.autoLedgerFlushScheduled = false;
        return;
      }
      snapshot = std::make_unique<autoLedger>(*a.autoLedger);
      seq = ++a.autoLedgerEncodeSeq;
      a.autoLedgerDirty = false;
    }
    auto encoded = encodeAutoLedger(*snapshot, *a.dataProtection);
    snapshot.reset();
    if (!encoded) {
      logf("automatic ledger marshal: %s", encoded.error().c_str());
      std::lock_guard lock(a.autoMu);
      a.autoLedgerDirty = true;
      a.autoLedgerFlushScheduled = false;
      return;
    }
    if (auto st = writeAutoLedgerEncoding(a, seq, *encoded); !st) {
      logf("automatic ledger flush: %s", st.error().c_str());
      std::lock_guard lock(a.autoMu);
      a.autoLedgerDirty = true;
      a.autoLedgerFlushScheduled = false;
      return;
    }
    {
      std::lock_guard lock(a.autoMu);
      if (!a.autoLedgerDirty) {
        a.autoLedgerFlushScheduled = false;
        return;
      }
    }
    std::this_thread::sleep_for(kFlushRepeatDelay);
  }
}

void startAutoLedgerFlush(App& a) {
  a.streamThreadStarted();
  std::thread([&a] {
    flushAutoLedgerSoon(a);
    a.streamThreadEnded();
  }).detach();
}

std::string autoFolderNameLocked(App& a, const fs::path& autoSaveDir, const std::string& deviceID,
                                 const std::string& deviceName) {
  std::string base = trimSpace(deviceName).empty() ? "iPhone" : sanitizeName(deviceName);
  std::map<std::string, std::set<std::string>> users;  // lower-case folder name -> device ids
  if (a.autoLedger) {
    for (const auto& [id, device] : a.autoLedger->Devices) {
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
