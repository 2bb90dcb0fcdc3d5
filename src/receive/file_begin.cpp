// beginFile: opens the partial file of a file the sender starts or resumes.
#include "base/strformat.h"
#include "receive/free_space.h"
#include "receive/handlers.h"
#include "receive/stream_transfer.h"
#include "transfer/low_impact_sha256.h"

namespace pelicove {

Status beginFile(rxContext& ctx, const std::string& transferID, const std::string& id,
                 int64_t offset) {
  if (!ctx.transfer || transferID != ctx.transfer->TransferID) return fail("wrong transfer");
  fileState* file = findFile(ctx, id);
  if (file == nullptr || file->Completed) return fail("unknown file");
  ctx.current.reset();

  // The partial file's length is the truth on resume, whatever the state recorded.
  auto existing = platform::fileLength(file->PartPath);
  if (!existing) return existing.takeError();
  const int64_t length = existing->value_or(0);
  if (offset != length)
    return fail(strformat("resume offset mismatch %lld/%lld", static_cast<long long>(offset),
                          static_cast<long long>(length)));
  file->Offset = length;
  // Before the partial file is opened: a refused file leaves nothing open.
  if (auto st = keepFreeSpaceReserve(ctx, std::span(file, 1)); !st) return st;

  auto f = ctx.openPartial(file->PartPath, length);
  if (!f) return f.takeError();
  auto current = std::make_unique<activeFile>();
  current->st = file;
  current->f = std::move(*f);
  if (current->f->exclusive()) {
    // Another stream may have grown the file before it let go of it.
    auto locked = platform::fileLength(file->PartPath);
    if (!locked) return locked.takeError();
    if (locked->value_or(0) != length)
      return fail(strformat("resume offset mismatch %lld/%lld", static_cast<long long>(offset),
                            static_cast<long long>(locked->value_or(0))));
    // Without the earlier part's hash the finished file is read back instead.
    current->hashIsContent =
        length == 0 || hashFilePrefix(file->PartPath, length, current->sha256).ok();
    current->hashed = length;
  }

  ctx.current = std::move(current);
  ctx.nextProgress = {};
  ctx.lastPersist = std::chrono::steady_clock::now();
  ctx.lastAckOffset = length;
  const auto totals = ctx.totals.of(*ctx.transfer, *file);
  ctx.engine.events.fileBegun(ctx.mode, *ctx.transfer, *file, &totals);
  return {};
}

}  // namespace pelicove
