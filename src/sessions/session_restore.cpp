/*
 * Settles each loaded session, working from a snapshot so that the map may change while the lock
 * is released for service calls. A record is judged under the lock; removing, marking and
 * registering it follow outside, since those steps take the lock themselves.
 */
#include "sessions/session_restore.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/local_time.h"
#include "sessions/pairing_calls.h"
#include "sessions/relay_tunnels.h"
#include "sessions/session_store.h"

namespace pelicove {

void restoreSessions(SessionRegistry& a) {
  std::vector<std::shared_ptr<localSession>> loaded;
  {
    MutexLock lock(a.mu);
    for (const auto& [id, s] : a.sessions) loaded.push_back(s);
  }
  for (const auto& s : loaded) {
    const Time now = platform::localTime(a.now());
    bool live = false, retained = false, unfinished = false, paired = false;
    {
      MutexLock lock(a.mu);
      auto it = a.sessions.find(s->ID);
      live = it != a.sessions.end() && it->second == s;
      retained = sessionRetainedLocked(a, s, now);
      unfinished = sessionHasResumeLocked(a, s->ID);
      paired = s->Paired;
    }
    // A record replaced meanwhile is stale; removing by id would drop its successor.
    if (!live) continue;
    if (!retained) {
      removeSession(a, s->ID);
      continue;
    }
    if (unfinished) {
      // Resumable transfers stand in for the service's confirmation; this does nothing if loading
      // has already set the mark.
      markSessionPaired(a, s);
    } else if (!paired) {
      auto confirmed = sessionPairedRemote(a, s);
      // A failed query counts like an unpaired answer: the session is removed.
      if (!confirmed || !*confirmed) {
        removeSession(a, s->ID);
        continue;
      }
      markSessionPaired(a, s);
    }
    if (registerSession(a, s)) startRelayListeners(a, s);
  }
}

}  // namespace pelicove
