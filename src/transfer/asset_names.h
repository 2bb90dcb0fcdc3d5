// Final paths for the components of one automatic asset (a Live Photo's still and its video) under
// one base name: photo programs pair "IMG_0101 (1).HEIC" with "IMG_0101 (1).MOV", so the two must
// never end up with different counters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "transfer/output_reservations.h"

namespace pelicove {

// The key of OutputReservations::assetPaths: one asset of one device of one library.
std::string assetPathsKey(const std::string& libraryID, const std::string& deviceID,
                          const std::string& assetKey);

// The counter n of siblingPath when it lies in dir and is name's stem with that counter
// ("IMG_0101 (1).HEIC" for "IMG_0101.MOV" is 1, "IMG_0101.HEIC" is 0); nothing otherwise.
std::optional<int> siblingCounter(const std::string& dir, const std::string& name,
                                  const std::string& siblingPath);

// Reserves a final path in dir for each of names (already sanitised), all with one counter: that
// of a sibling's path (recorded ones, then the ones assetPaths holds for assetID) when every name
// with it is free, else the smallest n for which every name is free, as reserveUniquePath counts.
// A single name without such a sibling goes through reserveUniquePath. The paths are added to
// assetPaths[assetID].
std::vector<std::string> reserveAssetPaths(OutputReservations& r, const std::string& dir,
                                           const std::vector<std::string>& names,
                                           const std::string& assetID,
                                           const std::vector<std::string>& recordedSiblings)
    EXCLUDES(r.reserveMu);

}  // namespace pelicove
