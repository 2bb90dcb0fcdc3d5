#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"

namespace pelicove {

// A plain 32-byte file is the key as earlier versions wrote it: kept, and re-written protected.
// Anything that does not unprotect to 32 bytes is replaced by a new key.
Result<platform::X25519PrivateKey> loadOrCreateDeviceKey(const std::filesystem::path& path,
                                                         platform::DataProtection& protection);

}  // namespace pelicove
