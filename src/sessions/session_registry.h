// The pairing sessions this receiver keeps, the current one and its QR image, the manual
// transfers each may resume, and the relay loops running for them, beside the locks that guard
// them; with the parts the pairing work uses.
//
//   sessionSaveMu serialises writers of "sessions.json"; taken before mu.
//   mu            the fields marked GUARDED_BY(mu); no other part's lock but the lifecycle's is
//                 taken while it is held, and no network call, close, sleep or repaint happens
//                 under it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "autobackup/ledger_store.h"
#include "base/bytes.h"
#include "base/mutex.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "platform/https_client.h"
#include "runtime/clock.h"
#include "runtime/config.h"
#include "runtime/lifecycle.h"
#include "runtime/stream_threads.h"
#include "sessions/local_session.h"
#include "status/status_board.h"
#include "stream/stream_host.h"
#include "update/update_state.h"

namespace pelicove {

// The current session's QR code as the window draws it.
struct QrImage {
  Bytes bgra;  // BGRA, row by row
  int width = 0;
  int height = 0;
  uint64_t revision = 0;  // counts changes of bgra, which is large to compare
};

class SessionRegistry {
 public:
  SessionRegistry(const Config& cfg, const std::filesystem::path& folder,
                  const platform::X25519PrivateKey& key,
                  std::shared_ptr<platform::DataProtection> protection,
                  const platform::HttpsClient& client, const WallClock& clock,
                  StatusBoard& statusBoard, Lifecycle& lifecycle, StreamThreads& threads,
                  StreamHost& streamHost, LedgerStore& ledgerStore, UpdateState& updateState)
      : config(cfg),
        dataDir(folder),
        priv(key),
        dataProtection(std::move(protection)),
        http(client),
        now(clock),
        board(statusBoard),
        life(lifecycle),
        streamThreads(threads),
        stream(streamHost),
        ledger(ledgerStore),
        update(updateState) {}
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  const Config& config;
  const std::filesystem::path& dataDir;
  const platform::X25519PrivateKey& priv;
  const std::shared_ptr<platform::DataProtection> dataProtection;
  const platform::HttpsClient& http;
  const WallClock& now;
  StatusBoard& board;
  Lifecycle& life;
  StreamThreads& streamThreads;
  StreamHost& stream;
  LedgerStore& ledger;
  UpdateState& update;

  Mutex sessionSaveMu ACQUIRED_BEFORE(mu);
  Mutex mu;

  std::string currentSessionID GUARDED_BY(mu);
  // When the pairing watch last replaced an expired session (sessions/session_create.h).
  std::chrono::steady_clock::time_point lastExpiryRenewal GUARDED_BY(mu);
  std::unordered_map<std::string, std::shared_ptr<localSession>> sessions GUARDED_BY(mu);
  std::unordered_map<std::string, std::set<std::string>> manualResumeTransfers GUARDED_BY(mu);
  QrImage qr GUARDED_BY(mu);
  // The relay wait loops running ("<session>|<node>|<host>:<port>") and the automatic relay
  // attempts ("auto|<id>"): at most one per key.
  std::set<std::string> relayLoops GUARDED_BY(mu);
  std::set<std::string> autoRelayLoops GUARDED_BY(mu);
  // Automatic relay attempts running per device id (at most kMaxAutoRelayAttemptsPerDevice).
  std::map<std::string, int> autoRelayAttempts GUARDED_BY(mu);
};

// The session with this id, or null.
std::shared_ptr<localSession> findSession(SessionRegistry& a, const std::string& id) EXCLUDES(a.mu);

}  // namespace pelicove
