#include "app/startup.h"

#include <thread>

#include "app/autostart.h"
#include "app/data_dir_move.h"
#include "app/device_key.h"
#include "app/part_wiring.h"
#include "app/single_instance.h"
#include "autobackup/ledger.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "firewall/firewall_host.h"
#include "folders/save_folders.h"
#include "folders/settings.h"
#include "platform/files.h"
#include "platform/folder_picker.h"
#include "platform/instance_lock.h"
#include "platform/system.h"
#include "receive/transfer_cleanup.h"
#include "runtime/fresh_pair.h"
#include "sessions/auto_relay_poll.h"
#include "sessions/manual_resume.h"
#include "sessions/session_create.h"
#include "sessions/session_restore.h"
#include "sessions/session_store.h"
#include "status/animation.h"
#include "stream/listener.h"
#include "stream/stream_host.h"
#include "transfer/output_names.h"
#include "update/update_check.h"

namespace pelicove {
namespace {

// Creates dir; when that fails, creates fallback and uses it.
std::string ensureFolder(const std::string& dir, const std::string& fallback) {
  if (platform::makeDirs(pathFromUtf8(dir), 0755)) return dir;
  (void)platform::makeDirs(pathFromUtf8(fallback), 0755);
  return fallback;
}

// The secret-protection key lives with the data it protects: a start with another config folder
// (a service manager, another terminal) must find the same key, or it would replace the device
// key. A key left in the config folder by earlier builds moves in once.
std::filesystem::path dataProtectionKeyFile(const Config& config,
                                            const std::filesystem::path& dataDir) {
  const auto key = dataDir / "secret.key";
  const auto earlier = config.userConfigDir / "pelicove" / "secret.key";
  auto here = platform::entryExists(key);
  if (!here || *here) return key;
  auto old = platform::readFileIfPresent(earlier);
  if (!old || !*old) return key;
  if (auto st = platform::atomicWriteFile(key, std::string_view(**old), 0600); !st) {
    logLine("secret-protection key not moved into the data folder: " + st.error());
    return earlier;
  }
  (void)platform::removeFile(earlier);
  logLine("secret-protection key moved into the data folder");
  return key;
}

}  // namespace

Result<std::unique_ptr<App>> startReceiver(const Config& config) {
  std::filesystem::path dataDir = localDataDir(config);
  // Before the data folder's lock: the move takes the earlier folder's own.
  DataDirMoveResult moved = moveEarlierDataDir(earlierDataDir(config), dataDir);
  if (moved.outcome == DataDirMove::HeldElsewhere) {
    // Touch neither folder: a start that is moving it would find the new one taken.
    for (const auto& line : moved.log) logLine(line);
    askRunningReceiverToShow(earlierDataDir(config));
    return std::unique_ptr<App>();
  }
  // This start keeps to the earlier folder; the next one tries again.
  if (moved.outcome == DataDirMove::Failed) dataDir = earlierDataDir(config);
  (void)platform::makeDirs(dataDir, 0700);
  // Before anything in the folder is touched, the log's rotation included.
  platform::InstanceLockAttempt instance = platform::lockInstance(instanceLockPath(dataDir));
  if (instance.heldElsewhere) {
    setupLogging(dataDir / "Logs", LogRotation::AppendOnly);
    logLine(alreadyRunningText(dataDir));
    askRunningReceiverToShow(dataDir);
    return std::unique_ptr<App>();
  }
  setupLogging(dataDir / "Logs");
  for (const auto& line : moved.log) logLine(line);
  if (!instance.lock) {
    logLine("data folder not locked, a second receiver would go unnoticed: " + instance.problem);
  }
  const std::string defaultSave = utf8Path(defaultSaveFolder(config));

  SaveFolders folders = loadAppSettings(dataDir, defaultSave);
  folders.manual = ensureFolder(folders.manual, defaultSave);
  folders.automatic = ensureFolder(folders.automatic, folders.manual);

  const TransferStore transfers(dataDir);
  (void)transfers.ensureRoot();
  cleanupOldTransfers(transfers);
  removeCopyLeftovers(folders.manual, folders.automatic);

  const bool startAtLogin = loadStartAtLogin(dataDir);
  applyAutoStart(config, startAtLogin);

  auto protection = platform::userKeyDataProtection(dataProtectionKeyFile(config, dataDir));
  auto key = loadOrCreateDeviceKey(dataDir / "receiver.key", *protection);
  if (!key) {
    logLine(key.error());
    return key.takeError();
  }

  auto resume = loadManualResumeTransfers(transfers);
  std::unordered_map<std::string, std::vector<std::string>> assetPaths;
  auto reserved = loadReservedOutputPaths(transfers, &assetPaths);

  auto a = std::make_unique<App>(config, dataDir, *key, protection);
  a->instanceLock = std::move(instance.lock);
  a->stream.services = productionStreamServices(*a);
  a->folders.folderPicker = [](const std::string& current, const std::string& description) {
    return platform::runFolderPicker(current, description, platform::runChild, kFolderPickerLimit);
  };
  a->firewall = productionFirewallHost(config);
  a->folders.autoStart = productionAutoStart(a->config);
  {
    MutexLock lock(a->folders.mu);
    a->folders.saveDir = folders.manual;
    a->folders.autoSaveDir = folders.automatic;
    a->folders.startAtLogin = startAtLogin;
  }
  {
    MutexLock lock(a->sessions.mu);
    a->sessions.manualResumeTransfers = std::move(resume);
  }
  a->life.setAutoResumeBlocked(freshPairRequired(dataDir));
  {
    MutexLock lock(a->reservations.reserveMu);
    a->reservations.reservedOutputPaths = std::move(reserved);
    a->reservations.assetPaths = std::move(assetPaths);
  }
  const std::string ledgerUnavailable = startAutoLedger(a->ledger);
  if (!ledgerUnavailable.empty()) {
    setFailureStatus(a->board, "Auto Backup unavailable", "bad", ledgerUnavailable);
  }
  if (a->instanceLock) serveShowRequests(*a);

  (void)loadSessions(a->sessions);

  // Start-up goes on without the listener; the headline's kind stays as it was.
  if (auto st = startListener(a->stream); !st) {
    std::string kind;
    {
      MutexLock lock(a->board.mu);
      kind = a->board.statusKind;
    }
    setFailureStatus(a->board, "Direct listener failed", kind, st.error());
  } else {
    // In the log too, where a window shows no ports: support and scripts read them there.
    const ListenPorts ports = listenPorts(a->listeners);
    if (ports.port6 != 0) {
      logf("listening on port %d and IPv6 port %d", ports.port, ports.port6);
    } else {
      logf("listening on port %d", ports.port);
    }
  }

  App& ref = *a;
  ref.taskThreads.emplace_back([&ref] { restoreSessions(ref.sessions); });
  ref.taskThreads.emplace_back([&ref] { createSession(ref.sessions, false); });
  ref.taskThreads.emplace_back([&ref] { autoRelayPollLoop(ref.sessions); });
  ref.taskThreads.emplace_back([&ref] { animationLoop(ref.board); });
  ref.taskThreads.emplace_back([&ref] { updatePolicyLoop(ref.update); });
  return a;
}

}  // namespace pelicove
