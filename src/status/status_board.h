// What the window and the terminal show: the status line with the failure behind it, one task per
// running transfer, the progress of automatic runs and the animation tick, beside the lock that
// guards them. No network call, connection close, sleep or repaint happens under mu, and no
// other part's lock but the lifecycle's is taken while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/mutex.h"
#include "runtime/clock.h"
#include "runtime/delayed_actions.h"
#include "status/transfer_task_types.h"

namespace pelicove {

class StatusBoard {
 public:
  StatusBoard(const WallClock& clock, DelayedActions& timer) : now(clock), delayed(timer) {}
  StatusBoard(const StatusBoard&) = delete;
  StatusBoard& operator=(const StatusBoard&) = delete;

  const WallClock& now;
  // Runs the delayed ends of quiet tasks.
  DelayedActions& delayed;
  Mutex mu;

  // Posts a repaint request to the front end; set by the front end, called without mu.
  std::function<void()> onRefresh GUARDED_BY(mu);
  // Set once the receiver starts shutting down: no repaint is asked for after it.
  bool closed GUARDED_BY(mu) = false;
  std::string status GUARDED_BY(mu) = "Starting Pelicove…";
  std::string statusKind GUARDED_BY(mu) = "neutral";
  // Why the failure status failureStatus came about; it belongs to the status line only while
  // that still reads failureStatus.
  std::string failureStatus GUARDED_BY(mu);
  std::string failureReason GUARDED_BY(mu);

  std::unordered_map<std::string, activeTransferTask> transferTasks GUARDED_BY(mu);
  std::string foregroundTransfer GUARDED_BY(mu);
  transferUIState lastTransferUI GUARDED_BY(mu);
  std::string lastTransferLabel GUARDED_BY(mu);
  uint64_t transferTaskSeq GUARDED_BY(mu) = 0;
  uint64_t autoUIRevision GUARDED_BY(mu) = 0;
  int animTick GUARDED_BY(mu) = 0;
  std::unordered_map<std::string, pelicove::autoRunProgress> autoRunProgress GUARDED_BY(mu);
};

// Sets the status line under mu, then asks for a repaint.
void setStatus(StatusBoard& a, const std::string& status, const std::string& kind) EXCLUDES(a.mu);
// A failure's status line with the reason behind it, which also goes to the log as one line.
void setFailureStatus(StatusBoard& a, const std::string& status, const std::string& kind,
                      const std::string& reason) EXCLUDES(a.mu);
// The reason behind the current status line, or "".
std::string failureReasonLocked(const StatusBoard& a) REQUIRES(a.mu);
// Asks the front end to repaint without waiting; nothing once the board is closed.
void refresh(StatusBoard& a) EXCLUDES(a.mu);
// No repaint after this; the front end's callback may be gone.
void closeStatusBoard(StatusBoard& a) EXCLUDES(a.mu);

}  // namespace pelicove
