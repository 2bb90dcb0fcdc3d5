/*
 * Creates pairing sessions and watches each one until a phone pairs or the code expires.
 * createSession requests the session and fetches its QR image before making it current under a.mu,
 * so a failure on the way leaves the previous session and code in place. It then starts the relay
 * primer and a watchPairing thread, which asks for the next session, quietly after a pairing and
 * visibly after an expiry. a.currentSessionID links the threads: a watch ends once its session is
 * no longer current.
 */
#include "sessions/session_create.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "platform/local_time.h"
#include "service/service_client.h"
#include "sessions/pairing_calls.h"
#include "sessions/qr_image.h"
#include "sessions/relay_tunnels.h"
#include "sessions/session_store.h"
#include "status/transfer_tasks.h"
#include "update/update_check.h"

namespace pelicove {
namespace {

constexpr std::chrono::seconds kWatchTick{1};
// How soon a waiting watch notices the end of the process.
constexpr std::chrono::milliseconds kWatchStopCheck{100};

// False when the application began to shut down while waiting.
bool waitTick(SessionRegistry& a, std::chrono::steady_clock::time_point until) {
  // Sleeps in short naps so that shutdown is noticed. A time already past returns true at once,
  // unless shutdown has begun, which is checked first.
  for (;;) {
    if (a.life.shuttingDown()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, kWatchStopCheck));
  }
}

// The failure a user sees, with its reason; a quiet refresh only logs its own line.
void creationFailed(SessionRegistry& a, bool quiet, const std::string& logText, const char* status,
                    const std::string& reason) {
  if (quiet) {
    logLine(logText);
  } else {
    setFailureStatus(a.board, status, "bad", reason);
  }
}

// The QR image's address lets anyone who has it pair with this receiver: texts show only where
// it is served from.
std::string withoutQRAddress(std::string text, const std::string& qrURL) {
  if (qrURL.empty()) return text;
  const size_t scheme = qrURL.find("://");
  const size_t path = scheme == std::string::npos ? 0 : qrURL.find('/', scheme + 3);
  const std::string shown = path == std::string::npos ? qrURL : qrURL.substr(0, path) + "/…";
  // Goes on behind the inserted text; an address without a path is replaced by itself, and
  // searching from the same place would never end.
  for (size_t at = text.find(qrURL); at != std::string::npos;
       at = text.find(qrURL, at + shown.size())) {
    text.replace(at, qrURL.size(), shown);
  }
  return text;
}

// Works on the wording of the status line, ignoring ASCII case. A reworded transfer status must
// keep one of these words, or pairedObserved may overwrite it.
bool statusShowsTransfer(const std::string& status) {
  const std::string lower = asciiLower(status);
  for (const char* word : {"connected", "receiving", "preparing", "verifying", "cancel"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Re-registers and announces the pairing, then hands the QR code on to the next phone.
void pairedObserved(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  // Comes first because startRelayListeners does nothing while s->Paired is false.
  markSessionPaired(a, s);
  startRelayListeners(a, s);
  // A failure here is only logged and the pairing stands. Success may bring new relays, for which
  // registerSession starts the listeners itself.
  if (auto st = registerSession(a, s); !st) {
    logf("manual relay register after pair session=%s: %s", s->ID.c_str(), st.error().c_str());
  }
  int active = 0;
  bool current = false;
  std::string status;
  {
    MutexLock lock(a.mu);
    current = a.currentSessionID == s->ID;
  }
  {
    // a.mu is released before the board's lock is taken, so the two are not nested here.
    MutexLock lock(a.board.mu);
    active = activeTransferCountLocked(a.board);
    status = a.board.status;
  }
  if (current && active == 0 && !statusShowsTransfer(status)) {
    setStatus(a.board, "iPhone connected", "good");
  }
  newSessionQuiet(a);
}

}  // namespace

std::shared_ptr<localSession> sessionFrom(const SessionCreateReply& reply, Time createdAt) {
  auto s = std::make_shared<localSession>();
  s->ID = reply.ID;
  s->ReceiverToken = reply.ReceiverToken;
  s->ReceiverRelayTicket = reply.ReceiverRelayTicket;
  s->Relays = reply.Relays;
  s->PairExpiresAt = reply.PairExpiresAt;
  s->ResumeExpiresAt = reply.ResumeExpiresAt;
  s->CreatedAt = createdAt;
  s->ProtocolVersion = kSessionProtocolVersion;
  return s;
}

void createSession(SessionRegistry& a, bool quiet) {
  if (updateBlocksNewTransfers(a.update)) {
    refresh(a.board);
    return;
  }
  if (a.life.shuttingDown()) return;
  if (!quiet) setStatus(a.board, "Creating QR code…", "neutral");

  const std::string& service = a.config.serviceURL;
  auto outcome = requestSession(a.http, service, sessionCreateBody(a));
  if (!outcome) {
    creationFailed(a, quiet, "quiet QR refresh failed: " + outcome.error(),
                   "Connection setup failed", outcome.error());
    return;
  }
  // Only 201 counts as created; other statuses are reported with the service's refusal text, if it
  // sent one.
  if (outcome->status != 201) {
    const std::string http = "HTTP " + std::to_string(outcome->status);
    creationFailed(
        a, quiet, "quiet QR refresh " + http + ": " + outcome->refusal, "Connection setup failed",
        service + ": " + http + (outcome->refusal.empty() ? "" : ": ") + outcome->refusal);
    return;
  }
  if (!outcome->session) {
    creationFailed(a, quiet, "quiet QR refresh: invalid server response", "Connection setup failed",
                   service + ": invalid server response");
    return;
  }
  const SessionCreateReply& reply = *outcome->session;

  auto image = fetchQR(reply.QRURL, a.config.caFile);
  if (!image) {
    // The error text may quote the address, so it is shortened before it reaches the log or the
    // status.
    const std::string error = withoutQRAddress(image.error(), reply.QRURL);
    creationFailed(a, quiet, "quiet QR download failed: " + error, "QR download failed",
                   "QR image from " + withoutQRAddress(reply.QRURL, reply.QRURL) + ": " + error);
    return;
  }

  const Time createdAt = platform::localTime(a.now());
  // Kept on the steady clock, so setting the computer's clock during the wait does not move the
  // expiry.
  const auto pairDeadline =
      std::chrono::steady_clock::now() +
      pairLifetime(reply.PairExpiresAt, outcome->serviceDateUnixSeconds, createdAt);
  auto s = sessionFrom(reply, createdAt);
  BgraPixels bgra = rgbaToBGRA(*image);
  {
    MutexLock lock(a.mu);
    // Checked again because the request and the download took time.
    if (a.life.shuttingDown()) return;
    const std::string previous = a.currentSessionID;
    a.sessions[s->ID] = s;
    a.currentSessionID = s->ID;
    // The replaced session is forgotten only if it never paired and has no transfer to resume.
    // Threads that hold its shared_ptr can still use the object.
    if (!previous.empty() && previous != s->ID) {
      auto it = a.sessions.find(previous);
      if (it != a.sessions.end() && !it->second->Paired && !sessionHasResumeLocked(a, previous)) {
        a.sessions.erase(it);
      }
    }
    // Pixels, revision and size change under one hold of a.mu, so a reader that takes the lock
    // cannot pair new pixels with an old size.
    a.qr.bgra = std::move(bgra.pixels);
    ++a.qr.revision;
    a.qr.width = bgra.width;
    a.qr.height = bgra.height;
  }

  (void)saveSessions(a);
  startCurrentRelayPrimer(a, s);
  if (!a.streamThreads.spawn([&a, s, pairDeadline] { watchPairing(a, s, pairDeadline); })) {
    logf("pairing watch refused session=%s", s->ID.c_str());
  }

  if (quiet) {
    refresh(a.board);
  } else {
    setStatus(a.board, "Scan this QR code with Pelicove on your iPhone", "ready");
  }
}

// A refused start is logged by spawn; nothing else was claimed.
void newSession(SessionRegistry& a) {
  (void)a.streamThreads.spawn([&a] { createSession(a, false); });
}

void newSessionQuiet(SessionRegistry& a) {
  (void)a.streamThreads.spawn([&a] { createSession(a, true); });
}

// Measures from the service's own date when there is one, so a wrong local clock does not matter:
// an expiry at second 1600 with a service date of 1000 gives 600 s before the clamp. Without that
// date the local time is used.
std::chrono::steady_clock::duration pairLifetime(const Time& pairExpiresAt,
                                                 int64_t serviceDateUnixSeconds,
                                                 const Time& localNow) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // A reply without an expiry reads as the zero time, which has passed: the code expires at once
  // and the expiry path renews it no more often than kMinExpiryRenewalGap.
  if (pairExpiresAt.isZero()) return std::chrono::steady_clock::duration::zero();
  // In whole seconds first: RFC 3339 years (0-9999) cannot overflow there, while the clock's
  // nanoseconds cover only about 1678 to 2262.
  const int64_t fromSeconds =
      serviceDateUnixSeconds > 0 ? serviceDateUnixSeconds : localNow.unixSeconds;
  // The service date has whole seconds only, so its fraction counts as 0.
  const int64_t fromNanos = serviceDateUnixSeconds > 0 ? 0 : localNow.nanos;
  const int64_t bound = kMaxPairLifetime.count();
  // An expiry already past gives a negative time; the deadline then lies behind now and
  // watchPairing skips its polling loop.
  const int64_t whole = std::clamp<int64_t>(pairExpiresAt.unixSeconds - fromSeconds, -bound, bound);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      seconds(whole) + nanoseconds(int64_t{pairExpiresAt.nanos} - fromNanos));
}

void watchPairing(SessionRegistry& a, const std::shared_ptr<localSession>& s,
                  std::chrono::steady_clock::time_point pairDeadline) {
  if (!s) return;
  auto nextTick = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < pairDeadline) {
    {
      MutexLock lock(a.mu);
      if (a.currentSessionID != s->ID || a.life.shuttingDown()) return;
    }
    // A failed request counts as not yet paired, and the next tick asks again.
    auto paired = fetchSessionPaired(a.http, a.config.serviceURL, s->ID, s->ReceiverToken);
    if (paired && *paired) {
      pairedObserved(a, s);
      return;
    }
    // Counted from the previous tick, not from now: a request of 0.3 s leaves a wait of 0.7 s, and
    // after one of 3 s the overdue ticks pass without waiting.
    nextTick += kWatchTick;
    if (!waitTick(a, nextTick)) return;
  }
  // A service whose sessions expire at once must not turn this into a loop of new sessions.
  std::chrono::steady_clock::time_point allowed;
  {
    MutexLock lock(a.mu);
    if (a.currentSessionID != s->ID || a.life.shuttingDown()) return;
    allowed = a.lastExpiryRenewal + kMinExpiryRenewalGap;
  }
  const auto now = std::chrono::steady_clock::now();
  // Rounded up to whole milliseconds, so the wait is not shorter than the gap still open.
  if (now < allowed && !a.life.sleepUnlessShuttingDown(
                           std::chrono::ceil<std::chrono::milliseconds>(allowed - now))) {
    return;
  }
  {
    MutexLock lock(a.mu);
    // Another session may have become current during the sleep. The check and the new renewal time
    // share one hold of the lock, so only a watch that is still current records a renewal.
    if (a.currentSessionID != s->ID || a.life.shuttingDown()) return;
    a.lastExpiryRenewal = std::chrono::steady_clock::now();
  }
  newSession(a);
}

}  // namespace pelicove
