#include "app/pending_operations.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

void autoRelayPollLoop(App&) {}
void startRelayListeners(App&, const std::shared_ptr<localSession>&) {}
void startCurrentRelayPrimer(App&, const std::shared_ptr<localSession>&) {}

Status validateAutoPLV5Session(App&, const std::string&, const std::string&) {
  return fail("automatic sessions are not available");
}

}  // namespace pelicove
