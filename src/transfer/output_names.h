// Safe names for incoming files and final paths that no other file will take: not an existing
// file, and not a path promised to a file still being received, in this run or before a restart.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "transfer/output_reservations.h"
#include "transfer/transfer_store.h"

namespace pelicove {

// A single file name safe to create in a folder, whatever the phone sent.
std::string sanitizeName(std::string_view name);
// The cleaned, lower-cased path: two ways of writing one path, or two letter cases, collide.
std::string reservationKey(std::string_view path);
// Reserves and returns a free path for name (already sanitised) in dir.
std::string reserveUniquePath(OutputReservations& r, const std::string& dir,
                              const std::string& name) EXCLUDES(r.reserveMu);
// The reservations of incomplete files in the transfer state files, for start-up.
std::set<std::string> loadReservedOutputPaths(const TransferStore& transfers);

}  // namespace pelicove
