// File operations the standard library lacks.
#pragma once

#include <filesystem>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

// Creates or truncates path with the given permission bits, writes data and flushes it to disk.
Status writeFileSynced(const std::filesystem::path& path, ByteView data, unsigned mode);
// Replaces to with from; the folder entry is flushed to disk afterwards.
Status renameReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames only when to does not exist yet (never replaces).
Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates dir and missing parents; new folders get mode.
Status makeDirs(const std::filesystem::path& dir, unsigned mode);

}  // namespace pelicove::platform
