#include "app/pending_operations.h"

#include "base/ids.h"
#include "platform/system.h"
#include "sessions/pairing_calls.h"
#include "sessions/session_store.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

std::set<std::string> loadReservedOutputPaths(const std::filesystem::path&) {
  return {};
}

std::unique_ptr<autoLedger> loadOrCreateAutoLedger(App&) {
  auto ledger = std::make_unique<autoLedger>();
  ledger->Version = 1;
  ledger->LibraryID = randomHexID(16);
  return ledger;
}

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
void startRelayListeners(App&, const std::shared_ptr<localSession>&) {}
std::vector<Candidate> localCandidates(int, int) {
  return {};
}
std::string computerName() {
  auto name = platform::hostName();
  return name && !name->empty() ? *name : std::string("Windows PC");
}

StreamServices defaultStreamServices() {
  StreamServices s;
  s.updateBlocksNewTransfers = [](App&) { return false; };
  s.validateAutoPLV5Session = [](App&, const std::string&, const std::string&) -> Status {
    return fail("automatic sessions are not available");
  };
  s.senderToken = senderToken;
  s.markSessionPaired = markSessionPaired;
  s.newRxContext = [](App&, StreamStart) -> std::unique_ptr<ReceiveContext> {
    // Without a receive engine every record ends the stream rather than pretend to be handled.
    struct Refusing final : ReceiveContext {
      Status process(uint8_t, ByteView) override { return fail("receive engine not available"); }
      void pause() override {}
    };
    return std::make_unique<Refusing>();
  };
  return s;
}

}  // namespace pelicove
