#include "app/pending_operations.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

void autoRelayPollLoop(App&) {}
void startRelayListeners(App&, const std::shared_ptr<localSession>&) {}
void startCurrentRelayPrimer(App&, const std::shared_ptr<localSession>&) {}

}  // namespace pelicove
