#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelicove::platform {

void lowerThisThreadPriority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 10);
}

void setupProcessPriority() {
  // Nothing to widen: an affinity narrower than the machine is the choice of whoever started the
  // receiver (taskset, a service manager's CPUAffinity=), and an unprivileged process may not
  // take back processors its parent or a cgroup withheld.
}

}  // namespace pelicove::platform
