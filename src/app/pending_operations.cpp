#include "app/pending_operations.h"

#include "receive/rx_context.h"
#include "sessions/pairing_calls.h"
#include "sessions/session_store.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

void autoRelayPollLoop(App&) {}
void updatePolicyLoop(App&) {}
void startRelayListeners(App&, const std::shared_ptr<localSession>&) {}
void startCurrentRelayPrimer(App&, const std::shared_ptr<localSession>&) {}

StreamServices defaultStreamServices() {
  StreamServices s;
  s.updateBlocksNewTransfers = [](App&) { return false; };
  s.validateAutoPLV5Session = [](App&, const std::string&, const std::string&) -> Status {
    return fail("automatic sessions are not available");
  };
  s.senderToken = senderToken;
  s.markSessionPaired = markSessionPaired;
  s.newRxContext = [](App& a, StreamStart start) -> std::unique_ptr<ReceiveContext> {
    return newRxContext(a, start.sessionID, start.receiveMode, *start.crypto,
                        std::move(start.conn));
  };
  return s;
}

}  // namespace pelicove
