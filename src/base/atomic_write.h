#pragma once

#include <filesystem>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove {

// Writes data to path + ".tmp" with the given mode, flushes it to disk and renames it over path,
// so that a crash leaves either the old or the new file, never a torn one.
Status atomicWriteFile(const std::filesystem::path& path, ByteView data, unsigned mode);
inline Status atomicWriteFile(const std::filesystem::path& path, std::string_view text,
                              unsigned mode) {
  return atomicWriteFile(path, asBytes(text), mode);
}

}  // namespace pelicove
