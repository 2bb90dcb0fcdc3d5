#include "base/ids.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "sessions/session_json.h"
#include "sessions/session_store.h"

namespace pelicove {

Status loadSessions(App& a) {
  auto text = platform::readFileIfPresent(sessionsFilePath(a.dataDir));
  if (!text) return text.takeError();
  if (!*text) return {};
  return loadSessionsFromText(a, **text);
}

Status loadSessionsFromText(App& a, std::string_view text) {
  auto entries = decodeSessionsFile(text);
  if (!entries) return entries.takeError();
  const Time now = platform::localTime(a.now());
  // Uncontended at start-up; taken so the Locked rules are called as they expect.
  MutexLock lock(a.mu);
  for (auto& entry : *entries) {
    if (entry.ProtocolVersion != kSessionProtocolVersion || !safeID(entry.ID)) continue;
    if (sessionHasResumeLocked(a, entry.ID)) {
      if (!(now < entry.ResumeExpiresAt)) continue;
      entry.Paired = true;
    } else if (entry.Paired || !(now < entry.PairExpiresAt)) {
      continue;
    }
    entry.ReceiverToken = unprotectSessionSecret(*a.dataProtection, entry.ReceiverToken);
    entry.ReceiverRelayTicket =
        unprotectSessionSecret(*a.dataProtection, entry.ReceiverRelayTicket);
    std::string id = entry.ID;
    a.sessions[id] = std::make_shared<localSession>(std::move(entry));
  }
  return {};
}

}  // namespace pelicove
