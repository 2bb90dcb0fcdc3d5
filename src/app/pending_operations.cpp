#include "app/pending_operations.h"

#include "base/log.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

void changeSaveFolder(App&, bool automaticFolder) {
  logf("choosing the %s folder is not available in this build",
       automaticFolder ? "automatic backup" : "received files");
}

void enableFirewallAccess(App&) {
  logLine("firewall access cannot be requested in this build");
}

// Until the rule can be inspected, nothing is reported missing.
void checkFirewallRuleForUI(App&) {}

}  // namespace pelicove
