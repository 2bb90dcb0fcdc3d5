// The reserve of free space receiving keeps on the volumes it writes to: the data folder's, where
// partial files grow, and each save folder's, where a file from another volume is copied whole
// when it is published. What does not fit ends the stream as a full disk would, before anything
// is written; the sender keeps its place and resumes once room is made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/volume_space.h"
#include "receive/rx_context.h"
#include "transfer/transfer_state.h"

namespace pelicove {

inline constexpr int64_t kMinFreeSpaceReserve = 1'073'741'824;  // 1 GiB

using VolumeLookup =
    std::function<Result<platform::VolumeSpace>(const std::filesystem::path& folder)>;

// What a volume of totalBytes keeps free: the configured reserve, else the larger of 1 GiB and
// 1 % of the volume.
int64_t freeSpaceReserve(const std::optional<int64_t>& configured, int64_t totalBytes);

// What an unfinished file still brings into its partial file: its size less what it holds. A
// completed file needs nothing, nor does a streaming one until its size is known.
int64_t bytesStillNeeded(const fileState& f);

// The room files need on one volume.
struct VolumeNeed {
  std::filesystem::path folder;  // the first folder of the files found on it
  platform::VolumeSpace space;
  int64_t bytes = 0;
};

// The volumes unfinished files are written to, the data folder's first, each counted once: the
// data folder's gets what remains of each file; a save folder on another volume the whole of
// each file published there. A folder whose volume cannot be asked is left out, and its error
// is logged.
std::vector<VolumeNeed> volumeNeeds(std::span<const fileState> files, const VolumeLookup& lookup);

// Ends the stream when the files would leave less than the reserve free on a volume: the
// transfer is paused as the stream's end pauses it (its partial files kept), and the status
// line and the log say what was needed. Files are the transfer's own.
Status keepFreeSpaceReserve(rxContext& ctx, std::span<const fileState> files);

}  // namespace pelicove
