// handleChunk: the hot path of a transfer. Each chunk is checked on its own before it is written
// and hashed into its file's SHA-256 as it is written; progress is acknowledged every 4 MiB, the
// state saved every 4 MiB or 2 seconds (without waiting for the disk), and shown at most every
// 50 ms.
#include <algorithm>

#include "base/strformat.h"
#include "platform/crypto.h"
#include "platform/local_time.h"
#include "receive/handlers.h"
#include "receive/stream_transfer.h"
#include "receive/transfer_load.h"
#include "wire/chunk.h"

namespace pelicove {
namespace {

constexpr int64_t kAckEvery = 4'194'304;
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

}  // namespace

Status handleChunk(rxContext& ctx, ByteView body) {
  if (!ctx.current || !ctx.transfer) return fail("chunk without file");
  auto chunk = decodeChunk(body);
  if (!chunk) return chunk.takeError();
  fileState& file = *ctx.current->st;
  if (chunk->id != file.ID || chunk->offset != file.Offset) return fail("chunk offset mismatch");
  // Nothing past the announced size reaches the disk: a paired phone cannot fill it.
  const int64_t limit = file.Size >= 0 ? file.Size : kMaxManifestFileSize;
  const auto end = file.Offset + static_cast<int64_t>(chunk->data.size());
  if (end > limit) {
    return fail(strformat("chunk beyond file size %lld/%lld", static_cast<long long>(end),
                          static_cast<long long>(limit)));
  }

  if (ctx.chunkHashChecked == ChunkHashCheck::notChecked) {
    if (!chunkHashMatches(*chunk)) return fail("chunk hash mismatch");
  } else if (ctx.chunkHashChecked == ChunkHashCheck::differs) {
    return fail("chunk hash mismatch");
  }

  activeFile& current = *ctx.current;
  size_t written = 0;
  auto wrote = current.f->append(chunk->data, written);
  file.Offset += static_cast<int64_t>(written);
  current.sha256.update(chunk->data.first(written));
  current.hashed += static_cast<int64_t>(written);
  if (!wrote) return wrote;

  const auto now = std::chrono::steady_clock::now();
  // The window repaints a few times a second; the last chunk always shows.
  if (now >= ctx.nextProgress || file.Offset == file.Size) {
    const auto totals = ctx.totals.of(*ctx.transfer, file);
    ctx.engine.events.progressed(ctx.mode, *ctx.transfer, file, &totals);
    ctx.nextProgress = now + kProgressEvery;
  }

  if (file.Offset - ctx.lastAckOffset >= kAckEvery) {
    if (auto st = ctx.reply(kKindChunkAck, json::encodeCompact(chunkAck{ctx.transfer->TransferID,
                                                                        file.ID, file.Offset}));
        !st)
      return st;
    ctx.lastAckOffset = file.Offset;
  }

  const bool crossedMark = static_cast<size_t>(file.Offset % kAckEvery) < written;
  if (crossedMark || now - ctx.lastPersist > kPersistEvery) {
    ctx.transfer->UpdatedAt = platform::localTime(ctx.engine.now());
    // A failed save is repeated by the next one; the partial file's length is what counts anyway.
    saveTransferProgress(ctx);
    ctx.lastPersist = now;
    ctx.finishedSinceSave = 0;
  }
  return {};
}

}  // namespace pelicove
