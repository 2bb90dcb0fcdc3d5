#include "sessions/pairing_calls.h"

#include <mutex>

#include "network/local_candidates.h"
#include "receive/output_names.h"
#include "sessions/relay_tunnels.h"
#include "sessions/session_store.h"

namespace pelicove {

SessionCreate sessionCreateBody(App& a) {
  int port4 = 0, port6 = 0;
  {
    MutexLock lock(a.mu);
    port4 = a.listenPort;
    port6 = a.listenPort6;
  }
  return makeSessionCreate(a.priv.publicKey, localCandidates(port4, port6), computerName());
}

Result<bool> sessionPairedRemote(App& a, const std::shared_ptr<localSession>& s) {
  if (!s || s->ID.empty() || s->ReceiverToken.empty()) return fail("invalid local session");
  return fetchSessionPaired(a.http, a.config.serviceURL, s->ID, s->ReceiverToken);
}

Result<std::string> senderToken(App& a, const std::shared_ptr<localSession>& s) {
  if (!s) return fail("session not paired");
  return fetchSenderToken(a.http, a.config.serviceURL, s->ID, s->ReceiverToken);
}

Status registerSession(App& a, const std::shared_ptr<localSession>& s) {
  if (!s) return fail("invalid local session");
  auto reply =
      registerReceiver(a.http, a.config.serviceURL, s->ID, s->ReceiverToken, sessionCreateBody(a));
  if (!reply) return reply.takeError();
  if (!*reply) return {};
  {
    MutexLock lock(a.mu);
    s->Relays = (*reply)->Relays;
    if (!(*reply)->ReceiverRelayTicket.empty())
      s->ReceiverRelayTicket = (*reply)->ReceiverRelayTicket;
  }
  (void)saveSessions(a);
  startRelayListeners(a, s);
  return {};
}

}  // namespace pelicove
