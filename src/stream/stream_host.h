// What serving a stream works with: the parts it reads and the operations of other subsystems
// that the handshake relies on, installed by the composition root.
#pragma once

#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "autobackup/ledger_store.h"
#include "base/mutex.h"
#include "base/result.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "runtime/clock.h"
#include "runtime/config.h"
#include "runtime/lifecycle.h"
#include "runtime/stream_threads.h"
#include "status/status_board.h"
#include "wire/connections.h"
#include "wire/receive_context.h"

namespace pelicove {

// Each starts as a stand-in that refuses safely (no session is paired, no automatic session is
// valid, no stream gets a receive context); the root installs the real ones and tests their own.
struct StreamServices {
  std::function<bool()> updateBlocksNewTransfers = [] { return false; };
  std::function<Status(const std::string& sessionID, const std::string& token)>
      validateAutoPLV5Session = [](const std::string&, const std::string&) -> Status {
    return fail("automatic sessions are not available");
  };
  // The sender token of a known pairing session; an error for any other id.
  std::function<Result<std::string>(const std::string& sessionID)> senderToken =
      [](const std::string&) -> Result<std::string> { return fail("session not paired"); };
  std::function<void(const std::string& sessionID)> markSessionPaired = [](const std::string&) {};
  std::function<std::unique_ptr<ReceiveContext>(StreamStart)> newRxContext =
      [](StreamStart) -> std::unique_ptr<ReceiveContext> { return nullptr; };
};

// The TCP listeners and their accept loops. mu is taken alone.
class Listeners {
 public:
  Mutex mu;
  platform::ListenerPtr listener GUARDED_BY(mu);
  platform::ListenerPtr listener6 GUARDED_BY(mu);
  int listenPort GUARDED_BY(mu) = 0;
  int listenPort6 GUARDED_BY(mu) = 0;
  std::vector<std::thread> acceptThreads GUARDED_BY(mu);
  std::counting_semaphore<8> acceptSem{8};  // no lock needed
};

// The listening ports, 0 where none is bound.
struct ListenPorts {
  int port = 0;
  int port6 = 0;
};
ListenPorts listenPorts(Listeners& l) EXCLUDES(l.mu);

class StreamHost {
 public:
  StreamHost(const Config& cfg, const platform::X25519PrivateKey& key, const WallClock& clock,
             LedgerStore& ledgerStore, ConnectionTable& connections, StatusBoard& statusBoard,
             StreamThreads& threads, Lifecycle& lifecycle, Listeners& listenerSet)
      : config(cfg),
        priv(key),
        now(clock),
        ledger(ledgerStore),
        conns(connections),
        board(statusBoard),
        streamThreads(threads),
        life(lifecycle),
        listeners(listenerSet) {}
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;

  const Config& config;
  const platform::X25519PrivateKey& priv;
  const WallClock& now;
  LedgerStore& ledger;
  ConnectionTable& conns;
  StatusBoard& board;
  StreamThreads& streamThreads;
  Lifecycle& life;
  Listeners& listeners;
  StreamServices services;
};

}  // namespace pelicove
