// Data protection under a key that is not the receiver's: its blobs are protected blobs to the
// receiver's own data protection, but they do not open with it, as after the key was lost or
// for secrets of another user.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/data_protection.h"

namespace pelicove::testing {

// Each call with another folder gives another key; the same folder, the same key.
std::shared_ptr<platform::DataProtection> otherKeyDataProtection(const std::filesystem::path& dir);

}  // namespace pelicove::testing
