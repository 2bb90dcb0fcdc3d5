/*
 * Makes the service calls for one manual session, using its id and receiver token. registerSession
 * also writes the reply into the shared localSession under a.mu, then saves it and starts the
 * listeners that read it.
 */
#include "sessions/pairing_calls.h"

#include <mutex>

#include "network/local_candidates.h"
#include "platform/system.h"
#include "sessions/relay_tunnels.h"
#include "sessions/session_store.h"

namespace pelicove {

SessionCreate sessionCreateBody(SessionRegistry& a) {
  const ListenPorts ports = listenPorts(a.stream.listeners);
  return makeSessionCreate(a.priv.publicKey,
                           localCandidates(routerProbingOf(a.config), ports.port, ports.port6),
                           platform::computerName());
}

Result<bool> sessionPairedRemote(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  if (!s || s->ID.empty() || s->ReceiverToken.empty()) return fail("invalid local session");
  return fetchSessionPaired(a.http, a.config.serviceURL, s->ID, s->ReceiverToken);
}

Result<std::string> senderToken(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  if (!s) return fail("session not paired");
  return fetchSenderToken(a.http, a.config.serviceURL, s->ID, s->ReceiverToken);
}

Status registerSession(SessionRegistry& a, const std::shared_ptr<localSession>& s) {
  if (!s) return fail("invalid local session");
  auto reply =
      registerReceiver(a.http, a.config.serviceURL, s->ID, s->ReceiverToken, sessionCreateBody(a));
  if (!reply) return reply.takeError();
  // The service accepted but sent nothing decodable: the relays and ticket held so far stay.
  if (!*reply) return {};
  {
    MutexLock lock(a.mu);
    // Replaced even by an empty list. A relay no longer listed stops matching in relayTicketFor,
    // which ends its wait loop.
    s->Relays = (*reply)->Relays;
    if (!(*reply)->ReceiverRelayTicket.empty())
      s->ReceiverRelayTicket = (*reply)->ReceiverRelayTicket;
  }
  (void)saveSessions(a);
  // Takes a.mu itself, so it must come after the block above.
  startRelayListeners(a, s);
  return {};
}

}  // namespace pelicove
