// Arbitrary bytes as the body of a file-data chunk (kind 24). A decoded chunk must lie inside the
// body it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  const ByteView body(data, size);
  auto chunk = decodeChunk(body);
  if (!chunk) return 0;
  const auto* begin = reinterpret_cast<const char*>(data);
  const auto* end = begin + size;
  const bool inside = chunk->id.size() >= 1 && chunk->id.size() <= kMaxChunkIDLength &&
                      chunk->id.data() == begin + 2 &&
                      reinterpret_cast<const char*>(chunk->hash.data()) ==
                          chunk->id.data() + chunk->id.size() + 8 &&
                      reinterpret_cast<const char*>(chunk->data.data()) ==
                          reinterpret_cast<const char*>(chunk->hash.data()) + 32 &&
                      reinterpret_cast<const char*>(chunk->data.data() + chunk->data.size()) == end;
  if (!inside) std::abort();
  return 0;
}
