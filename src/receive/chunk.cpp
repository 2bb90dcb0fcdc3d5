/*
 * Splits a chunk body into a two-byte ID length, the ID, an eight-byte offset, a 32-byte hash and
 * the data.
 */
#include "receive/chunk.h"

namespace pelicove {

Result<chunkView> decodeChunk(ByteView body) {
  if (body.size() < kChunkHeaderSize) return fail("short chunk");
  const size_t n = (size_t{body[0]} << 8) | size_t{body[1]};
  if (n == 0 || n > kMaxChunkIDLength || body.size() < kChunkHeaderSize + n)
    return fail("bad chunk id");
  uint64_t offset = 0;
  // Most significant byte first; with a 4-byte ID the offset fills bytes 6 to 13.
  for (size_t i = 0; i < 8; ++i) offset = (offset << 8) | body[2 + n + i];
  return chunkView{asText(body.subspan(2, n)), static_cast<int64_t>(offset),
                   body.subspan(10 + n).first<32>(), body.subspan(kChunkHeaderSize + n)};
}

}  // namespace pelicove
