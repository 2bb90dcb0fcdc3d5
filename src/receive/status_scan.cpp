/*
 * Gathers asset keys over several status queries into two sets in the stream's context and takes
 * the progress from their sizes, so a key asked twice counts once. A final query publishes at
 * once; finalizeAutoStatusScan does it at the stream's end when no progress covers the scan yet.
 */
#include "receive/status_scan.h"

#include <algorithm>

#include "base/ids.h"
#include "status/run_progress.h"

namespace pelicove {

void noteAutoStatusQuery(rxContext& ctx, const std::string& deviceID,
                         const std::vector<std::string>& askedKeys,
                         const std::vector<std::string>& completedKeys, int64_t totalItems,
                         bool final) {
  ctx.autoStatusDeviceID = deviceID;
  // Past the bound, further keys are not counted: the progress stops short of a library no
  // phone has rather than holding memory for it.
  for (const auto& key : askedKeys) {
    if (ctx.autoStatusKeys.size() >= kMaxAutoStatusKeys) break;
    if (validAutoKey(key)) ctx.autoStatusKeys.insert(key);
  }
  for (const auto& key : completedKeys) {
    if (ctx.autoStatusCompleted.size() >= kMaxAutoStatusKeys) break;
    if (validAutoKey(key)) ctx.autoStatusCompleted.insert(key);
  }
  if (final) publishAutoStatusScanProgress(ctx, totalItems);
}

void publishAutoStatusScanProgress(rxContext& ctx, int64_t totalItems) {
  const auto named = static_cast<int64_t>(ctx.autoStatusKeys.size());
  // The stated total may be smaller than what was named: a total of 40 with 55 keys named gives
  // 55.
  setAutoRunProgress(ctx.engine.board, ctx.autoStatusDeviceID, std::max(totalItems, named),
                     static_cast<int64_t>(ctx.autoStatusCompleted.size()));
}

void finalizeAutoStatusScan(rxContext& ctx) {
  if (ctx.autoStatusDeviceID.empty() || ctx.autoStatusKeys.empty()) return;
  const auto named = static_cast<int64_t>(ctx.autoStatusKeys.size());
  bool covered = false;
  {
    MutexLock lock(ctx.engine.board.mu);
    auto it = ctx.engine.board.autoRunProgress.find(ctx.autoStatusDeviceID);
    // With 100 keys named, a stored Total of 120 stays, while one of 80 is replaced by 100.
    covered = it != ctx.engine.board.autoRunProgress.end() && it->second.Total >= named;
  }
  if (!covered) {
    setAutoRunProgress(ctx.engine.board, ctx.autoStatusDeviceID, named,
                       static_cast<int64_t>(ctx.autoStatusCompleted.size()));
  }
  // With the id empty, a second call returns at the top.
  ctx.autoStatusDeviceID.clear();
}

}  // namespace pelicove
