/*
 * Keeps the session map and its file in step. The retention rules decide which records live,
 * saving prunes the map by them, and marking or removing a session changes the map under mu but
 * releases it before saving, because saveSessions takes sessionSaveMu first and mu inside it.
 * Secrets are sealed only in the copies that are written; one that could not be opened keeps its
 * stored form in memory as well.
 */
#include "sessions/session_store.h"

#include <vector>

#include "base/codec.h"
#include "base/log.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "runtime/fresh_pair.h"
#include "sessions/session_json.h"

namespace pelicove {
namespace {

// Protects token and ticket of a copy; false when either cannot be protected.
bool protectCopy(SessionRegistry& a, localSession& s) {
  for (auto [secret, unopened] :
       {std::pair{&s.ReceiverToken, &s.UnopenedReceiverToken},
        std::pair{&s.ReceiverRelayTicket, &s.UnopenedReceiverRelayTicket}}) {
    // A secret equal to its unopened form is still the stored blob, and sealing it again would
    // wrap it twice.
    if (secret->empty() || *secret == *unopened) continue;
    auto sealed = protectSessionSecret(*a.dataProtection, *secret);
    if (!sealed) {
      logf("session save skipped session=%s: %s", s.ID.c_str(), sealed.error().c_str());
      return false;
    }
    *secret = std::move(*sealed);
  }
  return true;
}

}  // namespace

std::filesystem::path sessionsFilePath(const std::filesystem::path& dataDir) {
  return dataDir / "sessions.json";
}

bool sessionHasResumeLocked(const SessionRegistry& a, const std::string& sessionID) {
  auto it = a.manualResumeTransfers.find(sessionID);
  return it != a.manualResumeTransfers.end() && !it->second.empty();
}

Time sessionKeepUntilLocked(const SessionRegistry& a, const localSession& s) {
  if (s.Paired || sessionHasResumeLocked(a, s.ID)) return s.ResumeExpiresAt;
  return s.PairExpiresAt;
}

bool sessionRetainedLocked(const SessionRegistry& a, const std::shared_ptr<localSession>& s,
                           Time now) {
  if (!s || s->ProtocolVersion != kSessionProtocolVersion) return false;
  auto it = a.sessions.find(s->ID);
  // Compared by pointer, so a record whose id now belongs to a newer one counts as stale.
  if (it == a.sessions.end() || it->second != s) return false;
  Time until = sessionKeepUntilLocked(a, *s);
  // A zero expiry keeps nothing, and at the exact moment of expiry the session is already out.
  return !until.isZero() && now < until;
}

Status saveSessions(SessionRegistry& a) {
  // Held until the file is written, so that a slower save cannot overwrite a newer state with its
  // older snapshot.
  MutexLock saveLock(a.sessionSaveMu);
  const Time now = platform::localTime(a.now());
  std::vector<localSession> out;
  {
    MutexLock lock(a.mu);
    for (auto it = a.sessions.begin(); it != a.sessions.end();) {
      const auto& s = it->second;
      if (!sessionRetainedLocked(a, s, now)) {
        it = a.sessions.erase(it);
        continue;
      }
      // A paired session without unfinished transfers is not worth a restart.
      if (!s->Paired || sessionHasResumeLocked(a, s->ID)) out.push_back(*s);
      ++it;
    }
  }

  Status protectFailure;
  std::vector<localSession> sealed;
  sealed.reserve(out.size());
  for (auto& s : out) {
    if (protectCopy(a, s)) {
      sealed.push_back(std::move(s));
    } else if (protectFailure.ok()) {
      protectFailure = fail("session secret could not be protected");
    }
  }
  // Written even if some secrets could not be protected, so the other sessions are still stored. A
  // write error takes precedence over that failure in the result.
  if (auto st =
          platform::atomicWriteFile(sessionsFilePath(a.dataDir), encodeSessionsFile(sealed), 0600);
      !st) {
    return st;
  }
  return protectFailure;
}

void markSessionPaired(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  if (!s) return;
  {
    MutexLock lock(a.mu);
    auto it = a.sessions.find(s->ID);
    // A session that is already paired ends here, so its pairing time stays the first one and
    // nothing is saved again.
    if (it == a.sessions.end() || it->second != s || s->Paired) return;
    s->Paired = true;
    s->PairedAt = platform::localTime(a.now());
  }
  logf("manual session paired session=%s", s->ID.c_str());
  allowAutomaticAfterFreshPair(a.life, a.dataDir);
  (void)saveSessions(a);
}

std::shared_ptr<localSession> findSession(SessionRegistry& a, const std::string& id) {
  MutexLock lock(a.mu);
  auto it = a.sessions.find(id);
  return it == a.sessions.end() ? nullptr : it->second;
}

void removeSession(SessionRegistry& a, const std::string& id) {
  if (id.empty()) return;
  {
    MutexLock lock(a.mu);
    a.sessions.erase(id);
  }
  (void)saveSessions(a);
}

Result<std::string> protectSessionSecret(platform::DataProtection& dp, const std::string& plain) {
  auto blob = dp.protect(asBytes(plain));
  if (!blob) return blob.takeError();
  return base64Encode(*blob);
}

bool openSessionSecret(platform::DataProtection& dp, std::string& secret, std::string& unopened) {
  if (secret.empty()) return true;
  auto blob = base64Decode(secret);
  // Plain text from an earlier version is the value itself.
  if (!blob || !dp.isProtectedBlob(*blob)) return true;
  auto plain = dp.unprotect(*blob);
  if (!plain) {
    // Both strings now hold the same stored text, and that equality is what makes protectCopy
    // leave it alone.
    unopened = secret;
    return false;
  }
  secret.assign(asText(*plain));
  return true;
}

}  // namespace pelicove
