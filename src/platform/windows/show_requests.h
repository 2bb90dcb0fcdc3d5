// The show channel's pipe name, declared here for its tests.
#pragma once

#include <filesystem>
#include <string>

namespace pelicove::platform {

// "\\.\pipe\pelicove-show-<16 hex digits>" after the full path, case folded.
std::wstring showRequestPipeName(const std::filesystem::path& path);

}  // namespace pelicove::platform
