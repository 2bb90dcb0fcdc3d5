// Keeping a file that cannot be used beside it under a name that says why and when, so that
// whatever replaces it never destroys it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace pelicove::platform {

// Renames file to "<name>.<why>-<local time>" in its folder, adding "-2", "-3"... rather than
// replacing an earlier one; the new path.
Result<std::filesystem::path> keepAside(const std::filesystem::path& file, std::string_view why);

}  // namespace pelicove::platform
