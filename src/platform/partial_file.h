// Files written as they arrive (a partial file being received, the temporary copy of a verified
// file) and read back in blocks to hash or copy them. Errors name the operation and the path:
// "write /x/y.part: no space left on device".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::platform {

// Written only at its end, each append straight to the file (nothing is buffered), so a full
// disk shows at the append that meets it. Closed by the destructor unless close() came first.
class PartialFile {
 public:
  virtual ~PartialFile() = default;
  // Writes all of data. written counts the bytes that reached the file, also when the write
  // fails part way.
  virtual Status append(ByteView data, size_t& written) = 0;
  // Flushes what was written to disk: "sync <path>: <reason>".
  virtual Status sync() = 0;
  // "close <path>: <reason>"; the file is released either way.
  virtual Status close() = 0;
  // Whether no other writer can have the file open meanwhile, so that the bytes appended through
  // this object are exactly the file's content past the offset it was opened at.
  virtual bool exclusive() const { return false; }
};

// Opens path for writing at offset, creating it with mode 0600 when it does not exist. The file
// is written back to disk while it grows, so that the flush at its end has little left to do
// (on Windows by the system's own lazy writer).
// It is exclusive unless another writer held it for the whole of a short wait.
Result<std::unique_ptr<PartialFile>> openPartialFile(const std::string& path, int64_t offset);
// Creates path with mode 0600 and opens it exclusively; fails when anything of that name exists.
Result<std::unique_ptr<PartialFile>> createNewFile(const std::string& path);
// The length of the file at path; nothing when it does not exist ("stat <path>: <reason>").
Result<std::optional<int64_t>> fileLength(const std::string& path);

// Reads a file from its start.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to buf.size() bytes, 0 at the end of the file: "read <path>: <reason>".
  virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
};

Result<std::unique_ptr<FileReader>> openFileReader(const std::string& path);

}  // namespace pelicove::platform
