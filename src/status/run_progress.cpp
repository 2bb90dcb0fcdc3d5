/*
 * Keeps one progress record per device on the board: a run's totals are set as a whole, then
 * counted up one asset at a time. Both functions read the clock before they take StatusBoard::mu.
 */
#include "status/run_progress.h"

#include <algorithm>

#include "platform/local_time.h"

namespace pelicove {

void setAutoRunProgress(StatusBoard& a, const std::string& deviceID, int64_t total,
                        int64_t completed) {
  if (deviceID.empty() || total < 0) return;
  const Time now = platform::localTime(a.now());
  {
    MutexLock lock(a.mu);
    auto& progress = a.autoRunProgress[deviceID];
    progress.Total = total;
    // The early return on a negative total also keeps these bounds in order, which std::clamp
    // requires.
    progress.Completed = std::clamp<int64_t>(completed, 0, total);
    progress.UpdatedAt = now;
  }
  refresh(a);
}

void noteAutoAssetCompleted(StatusBoard& a, const std::string& deviceID) {
  if (deviceID.empty()) return;
  const Time now = platform::localTime(a.now());
  MutexLock lock(a.mu);
  auto it = a.autoRunProgress.find(deviceID);
  // Counting never creates a record, so setAutoRunProgress has to come first.
  if (it == a.autoRunProgress.end()) return;
  auto& progress = it->second;
  if (progress.Total > 0 && progress.Completed < progress.Total) {
    ++progress.Completed;
    progress.UpdatedAt = now;
  }
}

}  // namespace pelicove
