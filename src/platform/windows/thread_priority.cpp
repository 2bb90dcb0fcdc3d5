#include "platform/thread_priority.h"

#include <windows.h>

namespace pelicove::platform {

void lowerThisThreadPriority() {
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void setupProcessPriority() {
  // A process inherits its parent's affinity; a launcher pinned to one processor would otherwise
  // leave the receiver's hashing and streams on it too.
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
  if (system != 0 && process != system) (void)SetProcessAffinityMask(GetCurrentProcess(), system);
}

}  // namespace pelicove::platform
