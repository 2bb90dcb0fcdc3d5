/*
 * Drives the periodic repaint: each tick advances the shared counter under the board's lock and
 * repaints only after releasing it.
 */
#include "status/animation.h"

#include "status/status_format.h"
#include "status/transfer_tasks.h"

namespace pelicove {

void animationLoop(StatusBoard& a) {
  while (a.delayed.sleepFor(kAnimationTick)) {
    bool anyActive = false;
    std::string status;
    {
      MutexLock lock(a.mu);
      if (a.closed) return;
      anyActive = anyTransferActiveLocked(a);
      status = a.status;
      // Runs from 0 to 19, then starts over.
      a.animTick = (a.animTick + 1) % 20;
    }
    if (anyActive || shouldAnimateStatus(status)) refresh(a);
  }
}

}  // namespace pelicove
