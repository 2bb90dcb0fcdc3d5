// Publishing a verified partial file at its reserved final path without ever replacing a file
// that is already there.
#pragma once

#include <string>

#include "base/result.h"

namespace pelicove {

inline constexpr const char* kCopyTempPrefix = ".pelicove-copy-";

// Renames src to dst; when that fails (another volume, say) copies it through a temporary file in
// dst's folder, checks the copy against expected (when not empty) and publishes it.
Status finalizeVerifiedFile(const std::string& src, const std::string& dst,
                            const std::string& expected);

// The copy path on its own, as finalizeVerifiedFile takes it when the rename fails. The temporary
// file is gone on every way out unless it became dst.
Status copyVerifiedFile(const std::string& src, const std::string& dst,
                        const std::string& expected);

}  // namespace pelicove
