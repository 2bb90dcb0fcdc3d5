// The one application record, made of owned parts. Each piece of shared data sits beside the lock
// that guards it, and the compiler checks the rules (base/thread_annotations.h):
//
//   App::mu            the fields marked GUARDED_BY(mu) below: status line, folders, QR code,
//                      listeners, pairing sessions, transfer tasks, connections and owners.
//   App::sessionSaveMu serialises writers of "sessions.json"; taken before mu.
//   reservations       its reserveMu guards the reserved output paths; taken alone.
//   ledger             its autoMu guards the automatic-backup ledger, then its file-write lock;
//                      mu is never taken while autoMu is held.
//   transfers          the "Transfers" folder's layout; holds no state, needs no lock.
//   streamThreads, delayed: their own internal locks, never held while calling out.
//
// No network call, connection close, sleep or repaint happens under mu.
#pragma once

#include <atomic>
#include <chrono>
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
#include "app/stream_threads.h"
#include "autobackup/ledger.h"
#include "autobackup/ledger_store.h"
#include "autobackup/ledger_types.h"
#include "base/mutex.h"
#include "base/result.h"
#include "firewall/firewall_host.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "platform/https_client.h"
#include "platform/instance_lock.h"
#include "platform/show_requests.h"
#include "platform/volume_space.h"
#include "receive/output_reservations.h"
#include "receive/transfer_store.h"
#include "sessions/local_session.h"
#include "status/delayed_actions.h"
#include "status/transfer_task_types.h"
#include "update/update_policy_types.h"
#include "wire/receive_context.h"

namespace pelicove {

struct RgbaImage {
  int width = 0;
  int height = 0;
  Bytes pixels;  // RGBA, row by row
};

// New transfers one session started since the count began.
struct SessionTransferCount {
  int created = 0;
  std::chrono::system_clock::time_point since;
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

  // The data folder's instance lock (app/single_instance.h), set by start-up before any thread
  // starts. Declared first, so it is released last, after everything the record writes.
  std::unique_ptr<platform::InstanceLock> instanceLock;

  // Set once at construction (services, the folder dialog, the firewall, the clock and the volume
  // query before any thread starts); read from any thread without a lock.
  const Config config;
  const std::filesystem::path dataDir;
  const platform::X25519PrivateKey priv;
  const std::shared_ptr<platform::DataProtection> dataProtection;
  StreamServices services;
  // The folder dialog: the child's standard output (Base64 of the chosen path, nothing when
  // cancelled), or why it did not run. A stand-in that fails until start-up installs the
  // platform's (platform/folder_picker.h).
  std::function<Result<std::string>(const std::string& current, const std::string& description)>
      folderPicker = [](const std::string&, const std::string&) -> Result<std::string> {
    return fail("no folder dialog in this build");
  };
  // The host firewall: stand-ins that change nothing until start-up installs the platform's.
  FirewallHost firewall;
  // The receiver's clock; tests pin it.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // The room left on a folder's volume; tests pretend a nearly full one.
  std::function<Result<platform::VolumeSpace>(const std::filesystem::path&)> volumeSpace =
      platform::volumeSpace;
  // The pairing service's session calls and the update check.
  const platform::HttpsClient http{std::chrono::seconds(35), config.caFile};

  Mutex sessionSaveMu ACQUIRED_BEFORE(mu);
  Mutex mu;

  // Posts a repaint request to the front end; set by the front end, called without mu.
  std::function<void()> onRefresh GUARDED_BY(mu);
  std::string status GUARDED_BY(mu) = "Starting Pelicove…";
  std::string statusKind GUARDED_BY(mu) = "neutral";
  // Why the failure status failureStatus came about; it belongs to the status line only while
  // that still reads failureStatus.
  std::string failureStatus GUARDED_BY(mu);
  std::string failureReason GUARDED_BY(mu);
  std::string saveDir GUARDED_BY(mu);
  std::string autoSaveDir GUARDED_BY(mu);
  RgbaImage qr GUARDED_BY(mu);
  Bytes qrBGRA GUARDED_BY(mu);
  uint64_t qrRevision GUARDED_BY(mu) = 0;  // counts changes of qrBGRA, which is large to compare
  int qrWidth GUARDED_BY(mu) = 0;
  int qrHeight GUARDED_BY(mu) = 0;
  platform::ListenerPtr listener GUARDED_BY(mu);
  platform::ListenerPtr listener6 GUARDED_BY(mu);
  int listenPort GUARDED_BY(mu) = 0;
  int listenPort6 GUARDED_BY(mu) = 0;
  std::string currentSessionID GUARDED_BY(mu);
  // When the pairing watch last replaced an expired session (sessions/session_create.h).
  std::chrono::steady_clock::time_point lastExpiryRenewal GUARDED_BY(mu);
  std::unordered_map<std::string, std::shared_ptr<localSession>> sessions GUARDED_BY(mu);
  std::unordered_map<std::string, std::set<std::string>> manualResumeTransfers GUARDED_BY(mu);
  // New transfers each session started (receive/transfer_load.h bounds them).
  std::unordered_map<std::string, SessionTransferCount> transfersCreated GUARDED_BY(mu);
  std::counting_semaphore<8> acceptSem{8};  // no lock needed
  std::once_flag shutdownOnce;
  bool shuttingDown GUARDED_BY(mu) = false;
  bool autoResumeBlocked GUARDED_BY(mu) = false;
  std::unordered_map<std::string, activeTransferTask> transferTasks GUARDED_BY(mu);
  std::string foregroundTransfer GUARDED_BY(mu);
  transferUIState lastTransferUI GUARDED_BY(mu);
  std::string lastTransferLabel GUARDED_BY(mu);
  uint64_t transferTaskSeq GUARDED_BY(mu) = 0;
  uint64_t autoUIRevision GUARDED_BY(mu) = 0;
  int animTick GUARDED_BY(mu) = 0;
  std::unordered_set<platform::ConnPtr> activeConns GUARDED_BY(mu);
  std::unordered_map<std::string, platform::ConnPtr> transferOwners GUARDED_BY(mu);
  // Owners a newer claim took a transfer from, until their stream has let go of it.
  std::unordered_multimap<std::string, platform::ConnPtr> displacedOwners GUARDED_BY(mu);
  std::unordered_map<std::string, pelicove::autoRunProgress> autoRunProgress GUARDED_BY(mu);
  std::vector<std::thread> acceptThreads GUARDED_BY(mu);
  // The relay wait loops running ("<session>|<node>|<host>:<port>") and the automatic relay
  // attempts ("auto|<id>"): at most one per key.
  std::set<std::string> relayLoops GUARDED_BY(mu);
  std::set<std::string> autoRelayLoops GUARDED_BY(mu);
  // Automatic relay attempts running per device id (at most kMaxAutoRelayAttemptsPerDevice).
  std::map<std::string, int> autoRelayAttempts GUARDED_BY(mu);
  // Wakes sleepUnlessShuttingDown once shuttingDown is set.
  CondVar shutdownCv;

  // The service's update policy as last checked (update/update_check.h).
  windowsClientUpdatePolicy updatePolicy GUARDED_BY(mu);
  bool updateAvailable GUARDED_BY(mu) = false;
  std::string updateLevel GUARDED_BY(mu);  // when available: "normal", "recommended", "critical"
  bool updateDismissed GUARDED_BY(mu) = false;
  bool updateChecked GUARDED_BY(mu) = false;
  bool criticalPresented GUARDED_BY(mu) = false;
  // Brings the window forward with the critical-update controls; set by a front end that has a
  // window, called without mu.
  std::function<void()> onPresentCriticalUpdate GUARDED_BY(mu);

  // Shows the window and brings it forward when another start asked for it; set by a front end
  // that has a window, called without mu.
  std::function<void()> onShowWindow GUARDED_BY(mu);

  // The window's pointer is over the update notice while the notice is shown.
  bool updateNoticeHover GUARDED_BY(mu) = false;
  // The notification-area icon is registered; it is removed at most once.
  bool trayAdded GUARDED_BY(mu) = false;
  // The firewall lets no phone reach the listeners; the window then offers to allow it.
  bool firewallMissing GUARDED_BY(mu) = false;

  // Detached threads that use the record: counted so that an orderly end can wait for them.
  StreamThreads streamThreads;
  OutputReservations reservations;
  // The "Transfers" folder; no state of its own.
  const TransferStore transfers{dataDir};
  LedgerStore ledger{autoLedgerPath(dataDir), dataProtection, streamThreads};

  // The background tasks of start-up, joined when the record is destroyed: a loop among them
  // must end once shuttingDown is set. Touched only by start-up and the destructor.
  std::vector<std::thread> taskThreads;
  // Listens for another start's request to show the window (app/single_instance.h); set by
  // start-up, stopped first by the destructor.
  std::unique_ptr<platform::ShowRequestListener> showRequests;
  // Delayed one-shot actions and the sleeps of the background loops. The destructor stops it
  // right after setting shuttingDown, so no delayed action outlives the record and every loop
  // sleeping in it wakes at once.
  DelayedActions delayed;
};

// The process-wide record, published once at start-up before any other thread exists.
extern App* app;

// Sets the status line under mu, then asks for a repaint.
void setStatus(App& a, const std::string& status, const std::string& kind) EXCLUDES(a.mu);
// A failure's status line with the reason behind it, which also goes to the log as one line.
void setFailureStatus(App& a, const std::string& status, const std::string& kind,
                      const std::string& reason) EXCLUDES(a.mu);
// The reason behind the current status line, or "".
std::string failureReasonLocked(const App& a) REQUIRES(a.mu);
// Asks the front end to repaint without waiting; nothing once shutdown has begun.
void refresh(App& a) EXCLUDES(a.mu);
// Sets shuttingDown and wakes every loop sleeping in sleepUnlessShuttingDown.
void markShuttingDownLocked(App& a) REQUIRES(a.mu);
// Sleeps for the time, or less when the receiver starts shutting down; false once it is.
bool sleepUnlessShuttingDown(App& a, std::chrono::milliseconds time) EXCLUDES(a.mu);

}  // namespace pelicove
