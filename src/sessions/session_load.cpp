/*
 * Fills the session map at start-up: the file's text is decoded, each record is tested against the
 * version, id and expiry rules, and its two secrets are opened in place before it is stored. The
 * registry's unfinished transfers decide which expiry counts, so they must be in place before this
 * runs.
 */
#include "base/ids.h"
#include "base/log.h"
#include "base/strformat.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "sessions/session_json.h"
#include "sessions/session_store.h"

namespace pelicove {

Status loadSessions(SessionRegistry& a) {
  auto text = platform::readFileIfPresent(sessionsFilePath(a.dataDir));
  if (!text) return text.takeError();
  if (!*text) return {};
  return loadSessionsFromText(a, **text);
}

Status loadSessionsFromText(SessionRegistry& a, std::string_view text) {
  auto entries = decodeSessionsFile(text);
  if (!entries) return entries.takeError();
  const Time now = platform::localTime(a.now());
  int unopened = 0;
  // Uncontended at start-up; taken so the Locked rules are called as they expect.
  MutexLock lock(a.mu);
  for (auto& entry : *entries) {
    if (entry.ProtocolVersion != kSessionProtocolVersion || !safeID(entry.ID)) continue;
    if (sessionHasResumeLocked(a, entry.ID)) {
      // Written so that a session expiring exactly now is dropped too.
      if (!(now < entry.ResumeExpiresAt)) continue;
      entry.Paired = true;
    } else if (entry.Paired || !(now < entry.PairExpiresAt)) {
      continue;
    }
    const bool token =
        openSessionSecret(*a.dataProtection, entry.ReceiverToken, entry.UnopenedReceiverToken);
    const bool ticket = openSessionSecret(*a.dataProtection, entry.ReceiverRelayTicket,
                                          entry.UnopenedReceiverRelayTicket);
    if (!token || !ticket) ++unopened;
    // Copied first because the next line moves entry away; a later record with the same id
    // replaces an earlier one.
    std::string id = entry.ID;
    a.sessions[id] = std::make_shared<localSession>(std::move(entry));
  }
  lock.unlock();
  if (unopened > 0) {
    logLine(strformat("sessions: %d session(s) were protected with another key and stay as stored",
                      unopened));
  }
  return {};
}

}  // namespace pelicove
