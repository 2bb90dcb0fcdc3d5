#pragma once

#include <chrono>
#include <filesystem>

namespace pelicove {

// Removes transfer folders under dataDir/"Transfers" last modified more than 7 days ago.
// Entries that are not folders stay; every error is ignored.
void cleanupOldTransfers(
    const std::filesystem::path& dataDir,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace pelicove
