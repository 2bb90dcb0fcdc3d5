// A file that only grows at its end and is flushed to disk on request: the ledger's journal.
// Errors name the operation and the path: "sync /x/ledger.journal: no space left on device".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all of data at the end; nothing is buffered.
  virtual Status append(ByteView data) = 0;
  // Flushes the data written, and the length, to disk.
  virtual Status syncData() = 0;
  // Cuts the file back to length, dropping what a failed append left after it.
  virtual Status truncate(int64_t length) = 0;
  virtual int64_t length() const = 0;
};

// Opens path for appending, created with mode 0600 when it does not exist; a new file's folder
// entry is flushed to disk before it returns.
Result<std::unique_ptr<AppendFile>> openAppendFile(const std::filesystem::path& path);

}  // namespace pelicove::platform
