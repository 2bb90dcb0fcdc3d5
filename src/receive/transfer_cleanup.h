#pragma once

#include <chrono>
#include <filesystem>

#include "receive/transfer_store.h"

namespace pelicove {

// Removes transfer folders last modified more than 7 days ago. Entries that are not folders
// stay; every error is ignored.
void cleanupOldTransfers(
    const TransferStore& transfers,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace pelicove
