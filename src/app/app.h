// The composition root's record: it owns every part and wires them to each other. Nothing below
// app/ sees it; each function takes the parts it uses. Each part keeps its lock beside its data
// and the compiler checks the rules (base/thread_annotations.h):
//
//   board           StatusBoard::mu: status line, transfer tasks, automatic run progress.
//   sessions        SessionRegistry::sessionSaveMu, then its mu: pairing sessions, the QR image,
//                   resume lists, relay loops.
//   conns           ConnectionTable::mu: live connections and transfer owners.
//   listeners       Listeners::mu: the listeners and their accept threads.
//   reception       Reception::mu: new transfers per session.
//   folders         Folders::mu: the two save folders.
//   update          UpdateState::mu: the update policy and what the user did about it.
//   firewallAccess  FirewallAccess::mu: whether the firewall keeps phones out.
//   reservations    its reserveMu guards the reserved output paths.
//   ledger          its autoMu guards the automatic-backup ledger, then its file-write lock.
//   life            its own leaf lock: shutting down, automatic transfers held back.
//   streamThreads, delayed: their own internal locks, never held while calling out.
//
// A part's lock is taken alone, except that a part may ask the lifecycle under its own lock, and
// sessionSaveMu comes before SessionRegistry::mu. No network call, connection close, sleep or
// repaint happens under any of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "autobackup/ledger.h"
#include "autobackup/ledger_store.h"
#include "base/mutex.h"
#include "firewall/firewall_host.h"
#include "firewall/firewall_rule.h"
#include "folders/save_folders.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "platform/https_client.h"
#include "platform/instance_lock.h"
#include "platform/show_requests.h"
#include "receive/reception.h"
#include "runtime/clock.h"
#include "runtime/config.h"
#include "runtime/delayed_actions.h"
#include "runtime/lifecycle.h"
#include "runtime/stream_threads.h"
#include "sessions/session_registry.h"
#include "status/status_board.h"
#include "stream/stream_host.h"
#include "transfer/output_reservations.h"
#include "transfer/transfer_store.h"
#include "update/update_state.h"
#include "wire/connections.h"

namespace pelicove {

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

  // Set once at construction (the firewall, the clock and the folder dialog before any thread
  // starts); read from any thread without a lock.
  const Config config;
  const std::filesystem::path dataDir;
  const platform::X25519PrivateKey priv;
  const std::shared_ptr<platform::DataProtection> dataProtection;
  // The receiver's clock; tests pin it.
  WallClock now = std::chrono::system_clock::now;
  // The host firewall: stand-ins that change nothing until start-up installs the platform's.
  FirewallHost firewall;
  // The pairing service's session calls and the update check.
  const platform::HttpsClient http{std::chrono::seconds(35), config.caFile};

  Lifecycle life;
  // Detached threads that use the parts: counted so that an orderly end can wait for them.
  StreamThreads streamThreads;
  // Delayed one-shot actions and the sleeps of the background loops. The destructor stops it
  // right after shutting down begins, so no delayed action outlives the record and every loop
  // sleeping in it wakes at once.
  DelayedActions delayed;
  StatusBoard board{now, delayed};
  OutputReservations reservations;
  // The "Transfers" folder; no state of its own.
  const TransferStore transfers{dataDir};
  LedgerStore ledger{autoLedgerPath(dataDir), dataProtection, streamThreads};
  ConnectionTable conns;
  Listeners listeners;
  Folders folders{dataDir, board};
  UpdateState update{config, http, board, delayed, life};
  FirewallAccess firewallAccess{firewall, dataDir, board, life};
  StreamHost stream{config, priv, now, ledger, conns, board, streamThreads, life, listeners};
  Reception reception{config, now, ledger, reservations, transfers, folders, board, conns};
  SessionRegistry sessions{config, dataDir, priv,          dataProtection, http,   now,
                           board,  life,    streamThreads, stream,         ledger, update};

  // Shows the window and brings it forward when another start asked for it; set by a front end
  // that has a window, called without showMu.
  Mutex showMu;
  std::function<void()> onShowWindow GUARDED_BY(showMu);

  std::once_flag shutdownOnce;
  // The background tasks of start-up, joined when the record is destroyed: a loop among them
  // must end once shutting down begins. Touched only by start-up and the destructor.
  std::vector<std::thread> taskThreads;
  // Listens for another start's request to show the window (app/single_instance.h); set by
  // start-up, stopped first by the destructor.
  std::unique_ptr<platform::ShowRequestListener> showRequests;
};

// Shutting down begins: loops and handshakes see it, and no repaint is asked for after it.
void beginShutdown(App& a);

}  // namespace pelicove
