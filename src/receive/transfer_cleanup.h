// What interrupted receptions leave behind, removed at start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "transfer/transfer_store.h"

namespace pelicove {

// Removes transfer folders last modified more than 7 days ago. Entries that are not folders
// stay; every error is ignored.
void cleanupOldTransfers(
    const TransferStore& transfers,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Whether name is exactly that of a publish's temporary copy: ".pelicove-copy-<digits>.tmp".
bool isCopyLeftoverName(std::string_view name);

// Removes the temporary copies a publish to another volume leaves in a save folder when the
// receiver dies or ends during the copy: from the manual folder, the automatic folder and each
// folder directly in it (the devices' folders). Only regular files of exactly that name go; links
// are neither removed nor followed. Each removal is logged; errors are logged and passed over.
void removeCopyLeftovers(const std::string& manualDir, const std::string& autoDir);

}  // namespace pelicove
