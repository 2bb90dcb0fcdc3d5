#include "platform/thread_priority.h"

#include <windows.h>

namespace pelicove::platform {

void lowerThisThreadPriority() {
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace pelicove::platform
