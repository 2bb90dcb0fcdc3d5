// File operations the standard library lacks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

// The whole content of path. Errors: "open <path>: <reason>", "read <path>: <reason>".
Result<std::string> readFile(const std::filesystem::path& path);
// The same, with nothing when path does not exist; every other failure is an error.
Result<std::optional<std::string>> readFileIfPresent(const std::filesystem::path& path);

// Creates or truncates path with the given permission bits, writes data and flushes it to disk.
Status writeFileSynced(const std::filesystem::path& path, ByteView data, unsigned mode);
// Writes data to path + ".tmp" with the given mode, flushes it to disk and renames it over path,
// so that a crash leaves either the old or the new file, never a torn one.
Status atomicWriteFile(const std::filesystem::path& path, ByteView data, unsigned mode);
inline Status atomicWriteFile(const std::filesystem::path& path, std::string_view text,
                              unsigned mode) {
  return atomicWriteFile(path, asBytes(text), mode);
}

// Replaces to with from; the folder entry is flushed to disk afterwards. On Windows both renames
// are written through, and one refused while another program (a virus scanner, an indexer)
// holds either file is tried again for about 3 seconds.
Status renameReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames only when to does not exist yet (never replaces); the new name is flushed to disk.
Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates dir and missing parents; new folders get mode, and their entries are flushed to disk.
Status makeDirs(const std::filesystem::path& dir, unsigned mode);

// Creates a new empty file with the given mode, failing when anything has that name already
// ("create <path>: <reason>").
Status createNewFile(const std::filesystem::path& path, unsigned mode);

// Whether anything, even a dangling link, has that name: "lstat <path>: <reason>" when the
// system cannot tell.
Result<bool> entryExists(const std::filesystem::path& path);
// Removes a file; one that is already gone counts as removed ("remove <path>: <reason>").
Status removeFile(const std::filesystem::path& path);

}  // namespace pelicove::platform
