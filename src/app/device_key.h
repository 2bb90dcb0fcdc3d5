#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"

namespace pelicove {

// A plain 32-byte file is the key as earlier versions wrote it: kept, and re-written protected.
// A file that cannot be read or does not unprotect to 32 bytes is kept aside as
// "<name>.unreadable-<time>" before a new key is made; when it cannot be kept, the start fails.
Result<platform::X25519PrivateKey> loadOrCreateDeviceKey(const std::filesystem::path& path,
                                                         platform::DataProtection& protection);

}  // namespace pelicove
