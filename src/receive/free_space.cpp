#include "receive/free_space.h"

#include <algorithm>
#include <map>

#include "base/log.h"
#include "base/strformat.h"
#include "base/utf8_path.h"
#include "receive/cancel_pause.h"
#include "status/status_texts.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

// Asks for each folder once: the files of a transfer share their folders.
class VolumeCache {
 public:
  explicit VolumeCache(const VolumeLookup& lookup) : lookup_(lookup) {}

  const platform::VolumeSpace* of(const fs::path& folder) {
    auto [it, added] = known_.try_emplace(utf8Path(folder));
    if (added) {
      auto space = lookup_(folder);
      if (space) {
        it->second = *space;
      } else {
        logf("free space of %s unknown: %s", utf8Path(folder).c_str(), space.error().c_str());
      }
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const VolumeLookup& lookup_;
  std::map<std::string, std::optional<platform::VolumeSpace>> known_;
};

VolumeNeed& needOn(std::vector<VolumeNeed>& needs, const fs::path& folder,
                   const platform::VolumeSpace& space) {
  auto it = std::find_if(needs.begin(), needs.end(),
                         [&](const VolumeNeed& n) { return n.space.volume == space.volume; });
  if (it != needs.end()) return *it;
  return needs.emplace_back(VolumeNeed{folder, space, 0});
}

int64_t roundedUpMB(int64_t bytes) {
  return bytes <= 0 ? 0 : (bytes - 1) / 1'000'000 + 1;
}

}  // namespace

int64_t freeSpaceReserve(const std::optional<int64_t>& configured, int64_t totalBytes) {
  if (configured) return *configured;
  return std::max(kMinFreeSpaceReserve, totalBytes / 100);
}

int64_t bytesStillNeeded(const fileState& f) {
  if (f.Completed || f.Size < 0) return 0;
  return std::max<int64_t>(f.Size - std::max<int64_t>(f.Offset, 0), 0);
}

std::vector<VolumeNeed> volumeNeeds(std::span<const fileState> files, const VolumeLookup& lookup) {
  VolumeCache volumes(lookup);
  std::vector<VolumeNeed> needs;
  for (const auto& f : files) {
    if (f.Completed) continue;
    const fs::path partFolder = pathFromUtf8(f.PartPath).parent_path();
    const platform::VolumeSpace* data = volumes.of(partFolder);
    if (data != nullptr) needOn(needs, partFolder, *data).bytes += bytesStillNeeded(f);
    const fs::path saveFolder = pathFromUtf8(f.FinalPath).parent_path();
    const platform::VolumeSpace* save = volumes.of(saveFolder);
    // On the data folder's volume a file is published by renaming its partial file.
    if (save == nullptr || (data != nullptr && save->volume == data->volume)) continue;
    needOn(needs, saveFolder, *save).bytes += std::max<int64_t>(f.Size, 0);
  }
  return needs;
}

Status keepFreeSpaceReserve(rxContext& ctx, std::span<const fileState> files) {
  for (const auto& need : volumeNeeds(files, ctx.engine.volumeSpace)) {
    const int64_t reserve =
        freeSpaceReserve(ctx.engine.config.freeSpaceReserve, need.space.totalBytes);
    const int64_t needed = need.bytes + reserve;
    // A file that brings nothing more (all of it received, its finish to come) always fits.
    if (need.bytes == 0 || needed <= need.space.freeBytes) continue;
    const std::string text = notEnoughSpaceHeadline(needed, need.space.freeBytes);
    // Paused here, as the stream's end would: that end then finds nothing to pause, and the
    // pause headline does not hide why the stream ended.
    leaveStreamTransfer(ctx);
    setFailureStatus(ctx.engine.board, text, "bad",
                     strformat("volume of %s, keeping %lld MB free", utf8Path(need.folder).c_str(),
                               static_cast<long long>(roundedUpMB(reserve))));
    return fail(text);
  }
  return {};
}

}  // namespace pelicove
