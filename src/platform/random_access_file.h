// A file read at offsets, for formats whose parts are found by following sizes and pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace pelicove::platform {

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // The length when the file was opened.
  virtual uint64_t size() const = 0;
  // Exactly buf.size() bytes from offset: "read <path>: <reason>", or "read <path>: end of file".
  virtual Status readAt(uint64_t offset, std::span<uint8_t> buf) = 0;
};

// "open <path>: <reason>", "stat <path>: <reason>".
Result<std::unique_ptr<RandomAccessFile>> openRandomAccessFile(const std::string& path);

}  // namespace pelicove::platform
