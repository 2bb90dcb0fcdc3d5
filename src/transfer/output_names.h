// Safe names for incoming files and final paths that no other file will take: not an existing
// file, and not a path promised to a file still being received, in this run or before a restart.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transfer/output_reservations.h"
#include "transfer/transfer_store.h"

namespace pelicove {

// A single file name safe to create in a folder, whatever the phone sent.
std::string sanitizeName(std::string_view name);
// The cleaned, lower-cased path: two ways of writing one path, or two letter cases, collide.
std::string reservationKey(std::string_view path);
// Counters " (n)" run below this; past it a name takes the time in nanoseconds instead.
inline constexpr int kMaxNameCounter = 10000;
// dir joined with name for n = 0, else with stem + " (n)" + extension.
std::string counterCandidate(const std::string& dir, const std::string& name, int n);
// dir joined with stem + "-" + nanos + extension.
std::string timeCandidate(const std::string& dir, const std::string& name, long long nanos);
// Neither reserved (key is path's reservationKey) nor anything on disk.
bool outputPathFreeLocked(const OutputReservations& r, const std::string& path,
                          const std::string& key) REQUIRES(r.reserveMu);
// Reserves and returns a free path for name (already sanitised) in dir.
std::string reserveUniquePath(OutputReservations& r, const std::string& dir,
                              const std::string& name) EXCLUDES(r.reserveMu);
// The reservations of incomplete files in the transfer state files, for start-up; with assets,
// also the final paths of the automatic components those files name (see assetPaths).
std::set<std::string> loadReservedOutputPaths(
    const TransferStore& transfers,
    std::unordered_map<std::string, std::vector<std::string>>* assets = nullptr);

}  // namespace pelicove
