/*
 * Groups the files that still lack a final path by asset key, then reserves names group by group.
 * A lone single-component file takes a unique path directly, while other groups first fetch the
 * paths the ledger has recorded for their asset. Files that already have a path are skipped, so a
 * repeated call leaves them alone.
 */
#include "receive/auto_final_paths.h"

#include <unordered_map>
#include <vector>

#include "autobackup/component_records.h"
#include "transfer/asset_names.h"
#include "transfer/output_names.h"

namespace pelicove {

void reserveAutomaticFinalPaths(Reception& a, transferState& t, const std::string& destination) {
  // The files of each asset key, in manifest order, asset by asset.
  std::unordered_map<std::string, size_t> groupOf;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < t.Files.size(); ++i) {
    if (!t.Files[i].FinalPath.empty()) continue;
    // A key seen before keeps its group index: keys A, B, A give the groups {0, 2} and {1}.
    auto [it, added] = groupOf.try_emplace(t.Files[i].AutoAssetKey, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  for (const auto& members : groups) {
    fileState& first = t.Files[members.front()];
    // A lone file of a multi-component asset still goes the group way, since its siblings may
    // already be in the ledger.
    if (members.size() == 1 && first.AutoComponentCount <= 1) {
      first.FinalPath = reserveUniquePath(a.reservations, destination, first.Name);
      continue;
    }
    std::vector<std::string> names;
    for (size_t m : members) names.push_back(t.Files[m].Name);
    const std::string& key = first.AutoAssetKey;
    // The ledger's lock is let go before the reservations' is taken.
    const auto recorded = autoAssetComponentPaths(a.ledger, t.AutoDeviceID, t.AutoLibraryID, key);
    const auto paths =
        reserveAssetPaths(a.reservations, destination, names,
                          assetPathsKey(t.AutoLibraryID, t.AutoDeviceID, key), recorded);
    for (size_t m = 0; m < members.size(); ++m) t.Files[members[m]].FinalPath = paths[m];
  }
}

}  // namespace pelicove
