// The one application record. Unless a comment says otherwise, a field is read and written only
// while mu is held. Lock order: sessionSaveMu before mu; autoMu, reserveMu and mu are never held
// together, and mu is never taken while autoMu is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/config.h"
#include "autobackup/ledger_types.h"
#include "base/result.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "platform/https_client.h"
#include "sessions/local_session.h"
#include "status/delayed_actions.h"
#include "status/transfer_task_types.h"
#include "update/update_policy_types.h"
#include "wire/receive_context.h"

namespace pelicove {

struct NativeWindow;  // opaque handle of a front end's window or control

struct RgbaImage {
  int width = 0;
  int height = 0;
  Bytes pixels;  // RGBA, row by row
};

class App;

// Operations of subsystems that the stream handshake relies on. Each starts as a stand-in that
// refuses safely (no session is paired, no automatic session is valid, no stream gets a receive
// context); start-up installs the real ones (app/stream_services.h) and tests their own.
struct StreamServices {
  std::function<bool(App&)> updateBlocksNewTransfers = [](App&) { return false; };
  std::function<Status(App&, const std::string& sessionID, const std::string& token)>
      validateAutoPLV5Session = [](App&, const std::string&, const std::string&) -> Status {
    return fail("automatic sessions are not available");
  };
  std::function<Result<std::string>(App&, const std::shared_ptr<localSession>&)> senderToken =
      [](App&, const std::shared_ptr<localSession>&) -> Result<std::string> {
    return fail("session not paired");
  };
  std::function<void(App&, const std::shared_ptr<localSession>&)> markSessionPaired =
      [](App&, const std::shared_ptr<localSession>&) {};
  std::function<std::unique_ptr<ReceiveContext>(App&, StreamStart)> newRxContext =
      [](App&, StreamStart) -> std::unique_ptr<ReceiveContext> { return nullptr; };
};

class App {
 public:
  App(Config config, std::filesystem::path dataDir, platform::X25519PrivateKey priv,
      std::shared_ptr<platform::DataProtection> dataProtection);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Set once at construction; read from any thread without a lock.
  const Config config;
  const std::shared_ptr<platform::DataProtection> dataProtection;
  StreamServices services;  // set before any thread starts, then only read
  // The receiver's clock; tests pin it.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // The pairing service's session calls and the update check; used without a lock.
  const platform::HttpsClient http{std::chrono::seconds(35), config.caFile};

  std::mutex mu;
  std::mutex sessionSaveMu;

  // Posts a repaint request to the front end; set by the front end under mu, called without it.
  std::function<void()> onRefresh;

  NativeWindow* hwnd = nullptr;
  NativeWindow* firewallButton = nullptr;
  NativeWindow* updateNowButton = nullptr;
  NativeWindow* updateLaterButton = nullptr;
  NativeWindow* criticalUpdateButton = nullptr;
  NativeWindow* criticalExitButton = nullptr;
  bool firewallMissing = false;
  windowsClientUpdatePolicy updatePolicy;
  bool updateAvailable = false;
  std::string updateLevel;
  bool updateDismissed = false;
  bool updateChecked = false;
  bool criticalPresented = false;
  bool updateNoticeHover = false;
  std::string status = "Starting Pelicove…";
  std::string statusKind = "neutral";
  std::string saveDir;
  std::string autoSaveDir;
  const std::filesystem::path dataDir;  // read without a lock
  RgbaImage qr;
  Bytes qrBGRA;
  int qrWidth = 0;
  int qrHeight = 0;
  platform::ListenerPtr listener;
  platform::ListenerPtr listener6;
  int listenPort = 0;
  int listenPort6 = 0;
  const platform::X25519PrivateKey priv;  // read without a lock
  std::string currentSessionID;
  std::unordered_map<std::string, std::shared_ptr<localSession>> sessions;
  std::unordered_map<std::string, std::set<std::string>> manualResumeTransfers;
  std::counting_semaphore<8> acceptSem{8};  // no lock needed
  std::set<std::string> relayLoops;
  std::set<std::string> autoRelayLoops;
  std::once_flag shutdownOnce;
  bool shuttingDown = false;
  bool autoResumeBlocked = false;
  bool trayAdded = false;
  std::unordered_map<std::string, activeTransferTask> transferTasks;
  std::string foregroundTransfer;
  transferUIState lastTransferUI;
  std::string lastTransferLabel;
  uint64_t transferTaskSeq = 0;
  uint64_t autoUIRevision = 0;
  int animTick = 0;
  std::unordered_set<platform::ConnPtr> activeConns;
  std::unordered_map<std::string, platform::ConnPtr> transferOwners;

  std::mutex reserveMu;
  std::set<std::string> reservedOutputPaths;  // under reserveMu

  std::mutex autoMu;
  std::unique_ptr<pelicove::autoLedger> autoLedger;  // under autoMu
  bool autoLedgerDirty = false;
  bool autoLedgerFlushScheduled = false;
  // Ledger encodings are numbered under autoMu; one reaches the file, under autoLedgerWriteMu
  // (taken after autoMu or alone), only when it is newer than the last one written.
  uint64_t autoLedgerEncodeSeq = 0;
  std::mutex autoLedgerWriteMu;
  uint64_t autoLedgerWrittenSeq = 0;  // under autoLedgerWriteMu
  // Files written and their bytes since start, under autoLedgerWriteMu: figures for tests and
  // benchmarks.
  uint64_t autoLedgerWrites = 0;
  uint64_t autoLedgerBytesWritten = 0;

  std::unordered_map<std::string, pelicove::autoRunProgress> autoRunProgress;

  // Threads serving streams and accepting connections; counted so that an orderly end can wait
  // for them.
  void streamThreadStarted();
  void streamThreadEnded();
  // Waits until no stream thread runs, or the time is up; true when none runs.
  bool waitStreamThreads(std::chrono::milliseconds timeout);
  std::vector<std::thread> acceptThreads;  // under mu
  // The background tasks of start-up, joined when the record is destroyed: a loop among them
  // must end once shuttingDown is set. Touched only by start-up and the destructor.
  std::vector<std::thread> taskThreads;
  // Delayed one-shot actions and the sleeps of the background loops; no lock needed. The
  // destructor stops it right after setting shuttingDown, so no delayed action outlives the
  // record and every loop sleeping in it wakes at once.
  DelayedActions delayed;

 private:
  std::mutex threadsMu_;
  std::condition_variable threadsCv_;
  int streamThreads_ = 0;
};

// The process-wide record, published once at start-up before any other thread exists.
extern App* app;

// Sets the status line under mu, then asks for a repaint.
void setStatus(App& a, const std::string& status, const std::string& kind);
// Asks the front end to repaint without waiting; nothing once shutdown has begun.
void refresh(App& a);

}  // namespace pelicove
