/*
 * Converts file-data chunks between their binary body and a view of its parts. Decoding checks
 * only the layout; comparing the data with the carried hash is a separate step, chunkHashMatches,
 * that the caller must ask for.
 */
#include "wire/chunk.h"

#include <algorithm>

#include "platform/crypto.h"

namespace pelicove {

Result<chunkView> decodeChunk(ByteView body) {
  if (body.size() < kChunkHeaderSize) return fail("short chunk");
  const size_t n = (size_t{body[0]} << 8) | size_t{body[1]};
  if (n == 0 || n > kMaxChunkIDLength || body.size() < kChunkHeaderSize + n)
    return fail("bad chunk id");
  // The id's length shifts all that follows: for n = 2 the offset is at bytes 4 to 11, the hash at
  // 12 to 43 and the data from 44.
  uint64_t offset = 0;
  for (size_t i = 0; i < 8; ++i) offset = (offset << 8) | body[2 + n + i];
  return chunkView{asText(body.subspan(2, n)), static_cast<int64_t>(offset),
                   body.subspan(10 + n).first<32>(), body.subspan(kChunkHeaderSize + n)};
}

bool chunkHashMatches(const chunkView& chunk) {
  const auto digest = platform::sha256(chunk.data);
  return std::equal(digest.begin(), digest.end(), chunk.hash.begin());
}

Bytes encodeChunk(std::string_view id, int64_t offset, ByteView data) {
  const auto digest = platform::sha256(data);
  return encodeChunk(id, offset, digest, data);
}

// The hash is written without being compared with the data. The id must be 1 to 100 bytes long for
// decodeChunk to accept the result.
Bytes encodeChunk(std::string_view id, int64_t offset, std::span<const uint8_t, 32> hash,
                  ByteView data) {
  // Sized up front: GCC's optimised overflow check misreads a short vector that grows.
  Bytes body(kChunkHeaderSize + id.size() + data.size());
  auto out = body.begin();
  *out++ = static_cast<uint8_t>(id.size() >> 8);
  *out++ = static_cast<uint8_t>(id.size());
  out = std::copy(id.begin(), id.end(), out);
  for (int shift = 56; shift >= 0; shift -= 8)
    *out++ = static_cast<uint8_t>(static_cast<uint64_t>(offset) >> shift);
  out = std::copy(hash.begin(), hash.end(), out);
  std::copy(data.begin(), data.end(), out);
  return body;
}

}  // namespace pelicove
