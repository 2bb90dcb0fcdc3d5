/*
 * Keeps tunnels waiting at relay nodes for manual sessions, one thread per loop key. The two start
 * functions check the session and claim a key in a.relayLoops under a.mu, then spawnLoop passes it
 * to relayWaitLoop, which dials, serves and dials again. relayTicketFor is asked before each dial
 * and after each stream, and its nullopt ends the loop. A claimed key is given back by the loop's
 * exit, or by spawnLoop when no thread started.
 */
#include "sessions/relay_tunnels.h"

#include "base/log.h"
#include "platform/local_time.h"
#include "sessions/pairing_calls.h"
#include "sessions/relay_dial.h"
#include "sessions/session_store.h"
#include "stream/handshake.h"

namespace pelicove {
namespace {

using std::chrono::milliseconds;

// Relies on the sorted order of relayLoops: keys of one session share a prefix and so lie side by
// side. The bar belongs to the prefix, so counting for "s1" takes in "s1|n1|h:443" but not
// "s12|n1|h:443".
size_t sessionLoopsLocked(const SessionRegistry& a, const std::string& sessionID) REQUIRES(a.mu) {
  const std::string prefix = sessionID + "|";
  size_t n = 0;
  for (auto it = a.relayLoops.lower_bound(prefix);
       it != a.relayLoops.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
    ++n;
  }
  return n;
}

// Claims the key unless its loop runs or the caps are reached; the caller has checked the
// session. Every loop is a thread and a connection, so the count stays bounded whatever the
// service names and however many sessions it pairs.
bool claimLoopLocked(SessionRegistry& a, const std::string& sessionID, const std::string& key)
    REQUIRES(a.mu) {
  if (a.relayLoops.contains(key) || a.relayLoops.size() >= kMaxRelayLoops ||
      sessionLoopsLocked(a, sessionID) >= kMaxRelayLoopsPerSession) {
    return false;
  }
  a.relayLoops.insert(key);
  return true;
}

void spawnLoop(SessionRegistry& a, const std::shared_ptr<localSession>& s, const RelayCandidate& rc,
               std::string key) {
  // The thread holds s by shared_ptr, so the session object outlives its removal from the
  // registry. key is copied, not moved, because the refusal path below still needs it.
  if (a.streamThreads.spawn([&a, s, rc, key] { relayWaitLoop(a, s, rc, key); })) return;
  {
    // No loop ran, so none will erase the key; left behind, it would block this relay and count
    // against both caps.
    MutexLock lock(a.mu);
    a.relayLoops.erase(key);
  }
  logf("manual relay wait refused session=%s node=%s", s->ID.c_str(), rc.NodeID.c_str());
}

}  // namespace

milliseconds minDur(milliseconds a, milliseconds b) {
  return a < b ? a : b;
}

std::string relayLoopKey(const std::string& sessionID, const RelayCandidate& rc) {
  return sessionID + "|" + rc.NodeID + "|" + rc.Host + ":" + std::to_string(rc.Port);
}

bool usableRelay(const RelayCandidate& rc) {
  return !rc.Host.empty() && rc.Port > 0 && rc.Port <= kMaxRelayPort;
}

void startCurrentRelayPrimer(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  if (!s) return;
  RelayCandidate first;
  std::string key;
  {
    MutexLock lock(a.mu);
    const Time now = platform::localTime(a.now());
    if (a.currentSessionID != s->ID || !sessionRetainedLocked(a, s, now) ||
        s->ReceiverRelayTicket.empty())
      return;
    const RelayCandidate* found = nullptr;
    for (const auto& rc : s->Relays) {
      if (usableRelay(rc)) {
        found = &rc;
        break;
      }
    }
    if (!found) return;
    // Copied under the lock, because found points into s->Relays, which registerSession may
    // replace.
    first = *found;
    key = relayLoopKey(s->ID, first);
    if (!claimLoopLocked(a, s->ID, key)) return;
  }
  logf("manual relay primer start session=%s node=%s host=%s:%lld", s->ID.c_str(),
       first.NodeID.c_str(), first.Host.c_str(), static_cast<long long>(first.Port));
  spawnLoop(a, s, first, std::move(key));
}

void startRelayListeners(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  if (!s) return;
  std::vector<RelayCandidate> relays;
  {
    MutexLock lock(a.mu);
    if (!s->Paired || !sessionRetainedLocked(a, s, platform::localTime(a.now())) ||
        s->ReceiverRelayTicket.empty())
      return;
    // A copy, since spawnLoop and the claim below take a.mu themselves.
    relays = s->Relays;
  }
  for (const auto& rc : relays) {
    if (!usableRelay(rc)) continue;
    const std::string key = relayLoopKey(s->ID, rc);
    {
      MutexLock lock(a.mu);
      // The lock was free since the first check, so the session is checked again together with the
      // claim. A key already running is refused, which lets this function be called repeatedly and
      // start only the missing loops.
      if (!s->Paired || !sessionRetainedLocked(a, s, platform::localTime(a.now())) ||
          !claimLoopLocked(a, s->ID, key))
        continue;
    }
    logf("manual relay wait start session=%s node=%s host=%s:%lld", s->ID.c_str(),
         rc.NodeID.c_str(), rc.Host.c_str(), static_cast<long long>(rc.Port));
    spawnLoop(a, s, rc, key);
  }
}

std::optional<std::string> relayTicketFor(SessionRegistry& a,
                                          const std::shared_ptr<localSession>& s,
                                          const RelayCandidate& rc) {
  MutexLock lock(a.mu);
  if (!sessionRetainedLocked(a, s, platform::localTime(a.now()))) return std::nullopt;
  // An unpaired session may use its relay only while it is the current one.
  if (!s->Paired && a.currentSessionID != s->ID) return std::nullopt;
  for (const auto& candidate : s->Relays) {
    // Either match is enough, so a relay stays usable when a new reply changes its node id or its
    // address, but not both.
    const bool sameNode = !rc.NodeID.empty() && rc.NodeID == candidate.NodeID;
    const bool sameAddress = rc.Host == candidate.Host && rc.Port == candidate.Port;
    if (sameNode || sameAddress) return s->ReceiverRelayTicket;
  }
  return std::nullopt;
}

void relayWaitLoop(SessionRegistry& a, std::shared_ptr<localSession> s, RelayCandidate rc,
                   std::string loopKey) {
  // Gives the key back on every return below. The references point at this function's parameters,
  // which outlive the guard.
  struct Stop {
    SessionRegistry& a;
    const std::string& id;
    const RelayCandidate& rc;
    const std::string& key;
    ~Stop() {
      {
        MutexLock lock(a.mu);
        a.relayLoops.erase(key);
      }
      logf("manual relay wait stop session=%s node=%s", id.c_str(), rc.NodeID.c_str());
    }
  } stop{a, s->ID, rc, loopKey};

  const long long port = static_cast<long long>(rc.Port);
  for (;;) {
    // Declared inside the outer loop, so each served tunnel puts the back-off at 1 s again.
    milliseconds delay{1'000};
    auto backOff = [&]() {
      if (!a.life.sleepUnlessShuttingDown(delay)) return false;
      delay = minDur(2 * delay, kRelayMaxDelay);
      return true;
    };
    platform::ConnPtr tunnel;
    for (;;) {
      auto ticket = relayTicketFor(a, s, rc);
      if (!ticket) return;
      if (ticket->empty()) {
        auto registered = registerSession(a, s);
        if (!registered) {
          // delay is the wait about to start, so 4 s means the third failure in a row; the first
          // two stay out of the log.
          if (delay >= milliseconds(4'000)) {
            logf("manual relay refresh session=%s node=%s: %s", s->ID.c_str(), rc.NodeID.c_str(),
                 registered.error().c_str());
          }
          if (!backOff()) return;
          continue;
        }
        ticket = relayTicketFor(a, s, rc);
        if (!ticket) return;
        if (ticket->empty()) {
          if (!backOff()) return;
          continue;
        }
      }
      // If no phone joins, this fails after the join time, 120 s by default, and takes the same
      // back-off as a refused connection.
      auto dialed = dialRelay(a, rc, *ticket);
      if (dialed) {
        tunnel = *dialed;
        break;
      }
      if (delay >= milliseconds(4'000)) {
        logf("manual relay dial session=%s node=%s host=%s:%lld: %s", s->ID.c_str(),
             rc.NodeID.c_str(), rc.Host.c_str(), port, dialed.error().c_str());
      }
      if (!backOff()) return;
      // From the third failure on, fresh relays and a fresh ticket may help.
      if (delay >= milliseconds(8'000)) (void)registerSession(a, s);
    }
    logf("manual relay tunnel ready session=%s node=%s host=%s:%lld", s->ID.c_str(),
         rc.NodeID.c_str(), rc.Host.c_str(), port);
    handleStream(a.stream, tunnel, ConnMode::Relay);
    if (!relayTicketFor(a, s, rc)) return;
    // Keeps streams that end at once from causing a tight redial loop.
    if (!a.life.sleepUnlessShuttingDown(milliseconds(1'000))) return;
  }
}

}  // namespace pelicove
