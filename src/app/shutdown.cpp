/*
 * Ends the receiver in one of two ways: shutdown forgets the sessions before it closes listeners
 * and connections, while ordinaryEnd gives the streams a time limit and leaves the sessions alone.
 * Both call beginShutdown first and write the ledger after the network side has been dealt with.
 * exitFromTray takes the first way, then runs the front end's teardown and leaves the process end
 * to a timer thread.
 */
#include "app/shutdown.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "autobackup/ledger.h"
#include "base/log.h"
#include "platform/files.h"
#include "runtime/fresh_pair.h"
#include "sessions/session_store.h"
#include "stream/listener.h"

namespace pelicove {

namespace {

// The delayed ledger write would come after the process has ended.
void writeLedgerBeforeTheEnd(App& a) {
  if (auto st = flushAutoLedgerNow(a.ledger); !st) {
    logf("automatic ledger write at exit: %s", st.error().c_str());
  }
}

}  // namespace

void shutdown(App& a) {
  std::call_once(a.shutdownOnce, [&a] {
    platform::ListenerPtr l4, l6;
    std::vector<platform::ConnPtr> conns;
    beginShutdown(a);
    {
      // The listeners are taken out of the record under the lock but closed further down without
      // it.
      MutexLock lock(a.listeners.mu);
      l4 = std::move(a.listeners.listener);
      l6 = std::move(a.listeners.listener6);
      a.listeners.listener = nullptr;
      a.listeners.listener6 = nullptr;
    }
    {
      MutexLock lock(a.conns.mu);
      conns.assign(a.conns.activeConns.begin(), a.conns.activeConns.end());
    }
    // A failure here is only logged, so the closing below still happens.
    if (auto st = invalidateSessionsForExplicitExit(a); !st) {
      logf("explicit exit session invalidation: %s", st.error().c_str());
    }
    if (l4) l4->close();
    if (l6) l6->close();
    for (auto& c : conns) c->close();
    writeLedgerBeforeTheEnd(a);
  });
}

void ordinaryEnd(App& a, std::chrono::milliseconds timeout) {
  beginShutdown(a);
  stopNetwork(a.stream, timeout);
  writeLedgerBeforeTheEnd(a);
  logLine("exit");
}

Status invalidateSessionsForExplicitExit(App& a) {
  SessionRegistry& r = a.sessions;
  // Taken before r.mu and held through the file writes, while r.mu covers only the change in
  // memory.
  MutexLock saveLock(r.sessionSaveMu);
  {
    MutexLock lock(r.mu);
    r.sessions = {};
    r.manualResumeTransfers = {};
    r.currentSessionID.clear();
    r.qr = QrImage{{}, 0, 0, r.qr.revision + 1};
  }
  // Set before the first step that can return early, so the block holds in this process even when
  // the marker is not written.
  a.life.setAutoResumeBlocked(true);
  if (auto st = platform::makeDirs(a.dataDir, 0700); !st) return st;
  if (auto st =
          platform::atomicWriteFile(sessionsFilePath(a.dataDir), std::string_view("[]\n"), 0600);
      !st)
    return st;
  return platform::atomicWriteFile(freshPairMarkerPath(a.dataDir), std::string_view("1\n"), 0600);
}

void exitFromTray(App* a, const std::function<void()>& closeFrontEnd,
                  std::function<void()> endProcess) {
  if (a != nullptr) shutdown(*a);
  if (closeFrontEnd) closeFrontEnd();
  std::thread([end = std::move(endProcess)] {
    std::this_thread::sleep_for(kExitBackstop);
    if (end) end();
  }).detach();
}

}  // namespace pelicove
