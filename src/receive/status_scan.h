// The automatic status scan of one stream: which asset keys its status queries named and which
// of them were reported complete, turned into the device's run progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receive/rx_context.h"

namespace pelicove {

// Adds one answered status query to the stream's scan; a final query publishes the progress.
void noteAutoStatusQuery(rxContext& ctx, const std::string& deviceID,
                         const std::vector<std::string>& askedKeys,
                         const std::vector<std::string>& completedKeys, int64_t totalItems,
                         bool final);
// Progress of the scan: the larger of totalItems and the keys named, and the keys completed.
void publishAutoStatusScanProgress(rxContext& ctx, int64_t totalItems);
// Called first thing when the stream ends: a scan without a final query still sets the progress
// unless the device's progress already covers as many keys.
void finalizeAutoStatusScan(rxContext& ctx);

}  // namespace pelicove
