#include "app/pending_operations.h"

namespace pelicove {

int installFirewallRule() {
  return 2;
}

}  // namespace pelicove
