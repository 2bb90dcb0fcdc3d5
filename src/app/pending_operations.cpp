#include "app/pending_operations.h"

#include "receive/rx_context.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

std::unordered_map<std::string, std::set<std::string>> loadManualResumeTransfers(
    const std::filesystem::path&) {
  return {};
}

Status loadSessions(App&) {
  return {};
}
void restoreSessions(App&) {}
void createSession(App&, bool) {}
void autoRelayPollLoop(App&) {}
void animationLoop(App&) {}
void updatePolicyLoop(App&) {}
bool sessionCreationAvailable() {
  return false;
}
bool explicitExitAvailable() {
  return false;
}

StreamServices defaultStreamServices() {
  StreamServices s;
  s.updateBlocksNewTransfers = [](App&) { return false; };
  s.validateAutoPLV5Session = [](App&, const std::string&, const std::string&) -> Status {
    return fail("automatic sessions are not available");
  };
  s.senderToken = [](App&, const std::shared_ptr<localSession>&) -> Result<std::string> {
    return fail("pairing service is not available");
  };
  s.markSessionPaired = [](App&, const std::shared_ptr<localSession>&) {};
  s.newRxContext = [](App& a, StreamStart start) -> std::unique_ptr<ReceiveContext> {
    return newRxContext(a, start.sessionID, start.receiveMode, *start.crypto,
                        std::move(start.conn));
  };
  return s;
}

}  // namespace pelicove
