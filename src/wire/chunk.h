// The binary body of a file-data chunk (kind 24): id length (2 bytes), id, offset (8 bytes),
// SHA-256 of the data (32 bytes), data. Integers are big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove {

inline constexpr size_t kChunkHeaderSize = 42;  // with an id of length 0
inline constexpr size_t kMaxChunkIDLength = 100;

// Views into the body it was decoded from: nothing is copied, so the body must outlive it.
struct chunkView {
  std::string_view id;
  int64_t offset = 0;
  std::span<const uint8_t, 32> hash;
  ByteView data;
};

// "short chunk" below 42 bytes; "bad chunk id" for an id length of 0, above 100, or longer than
// the body.
Result<chunkView> decodeChunk(ByteView body);

// Whether the chunk's data has the SHA-256 it carries.
bool chunkHashMatches(const chunkView& chunk);

// The body as a sender lays it out, with the SHA-256 of data.
Bytes encodeChunk(std::string_view id, int64_t offset, ByteView data);
// With the hash given, as a damaged chunk carries another one.
Bytes encodeChunk(std::string_view id, int64_t offset, std::span<const uint8_t, 32> hash,
                  ByteView data);

}  // namespace pelicove
