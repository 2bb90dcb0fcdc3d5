// Protection of secrets at rest in the current user's scope: the Windows data protection API on
// Windows, a stand-in for it elsewhere. Protected blobs are self-describing and never look like
// a plain 32-byte key or plain text; unprotecting anything else fails cleanly.
#pragma once

#include <filesystem>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<Bytes> protect(ByteView plain) = 0;
  virtual Result<Bytes> unprotect(ByteView blob) = 0;
  // Whether blob is something protect() made, under whatever key: such a blob that does not
  // unprotect was sealed under another key, not stored in clear by an earlier version.
  virtual bool isProtectedBlob(ByteView blob) const = 0;
};

// AES-256-GCM under a per-user 32-byte key in keyFile (mode 0600, created on first use). On
// Windows the system keeps the user's key and keyFile is not used.
std::shared_ptr<DataProtection> userKeyDataProtection(std::filesystem::path keyFile);

}  // namespace pelicove::platform
