// finishFile: checks the finished file's size and SHA-256 (computed as it was written, or read
// back when the file could have been written by others meanwhile), publishes it under its
// reserved name and answers with a receipt. Refusals are receipts; the stream goes on.
#include <filesystem>
#include <optional>

#include "base/codec.h"
#include "base/log.h"
#include "base/strformat.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/local_time.h"
#include "receive/handlers.h"
#include "receive/publish_file.h"
#include "receive/stream_transfer.h"
#include "receive/transfer_load.h"
#include "transfer/low_impact_sha256.h"
#include "transfer/os_error.h"
#include "wire/connections.h"

namespace pelicove {
namespace {

std::string lowerHex(std::string_view s) {
  return asciiLower(trimSpace(s));
}

std::string mismatch(const char* what, int64_t got, int64_t want) {
  return strformat("%s %lld/%lld", what, static_cast<long long>(got), static_cast<long long>(want));
}

}  // namespace

Status finishFile(rxContext& ctx, const std::string& transferID, const std::string& id,
                  const std::string& sha256, int64_t size) {
  if (!ctx.current || !ctx.transfer || transferID != ctx.transfer->TransferID ||
      id != ctx.current->st->ID)
    return fail("finish mismatch");

  fileState& file = *ctx.current->st;
  // What is published must be on the disk: a failed flush is a failed write, and the partial
  // file stays for the sender's retry.
  auto synced = ctx.current->f->sync();
  std::optional<std::string> hashedAsWritten;
  if (ctx.current->hashIsContent && ctx.current->hashed == file.Offset)
    hashedAsWritten = hexEncode(ctx.current->sha256.finish());
  ctx.current.reset();

  receipt r;
  r.ID = file.ID;
  r.Name = utf8Path(pathFromUtf8(file.FinalPath).filename());
  r.ByteCount = file.Offset;
  auto refuse = [&](std::string error) {
    r.Error = std::move(error);
    return ctx.sendReceipt(r);
  };
  if (!synced) return refuse(synced.error());

  if (file.Streaming) {
    if (size > kMaxManifestFileSize || size != file.Offset)
      return refuse(mismatch("stream size mismatch", file.Offset, size));
    file.Size = size;
  } else if (file.Offset != file.Size) {
    return refuse(mismatch("size mismatch", file.Offset, file.Size));
  }

  auto computed =
      hashedAsWritten ? Result<std::string>(*hashedAsWritten) : lowImpactSHA256(file.PartPath);
  if (!computed) return refuse(computed.error());

  std::string expected = lowerHex(sha256);
  if (expected.empty()) expected = file.SHA256;
  if (!expected.empty() && expected != *computed) {
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(file.PartPath), ignored);
    file.Offset = 0;
    ctx.transfer->UpdatedAt = platform::localTime(ctx.engine.now());
    (void)saveTransfer(ctx);
    return refuse("SHA-256 mismatch; the PC discarded the incomplete copy and will retry from 0.");
  }

  // Hashing a large file takes a while; a newer stream that took the transfer over meanwhile
  // owns its files and state now, and this one must not publish or save over it.
  if (transferTakenOver(ctx.engine.conns, transferID, ctx.conn)) {
    return fail("transfer taken over by another connection");
  }

  const bool automatic = !ctx.transfer->AutoDeviceID.empty();
  // A copy at the final name counts as this file's only by a hash recorded here (the ledger's
  // publishing line for an automatic one). Without one from the manifest the state records it
  // before the rename, or a stop right after would bring the file again under another name.
  if (!automatic && file.SHA256.empty()) {
    file.SHA256 = *computed;
    if (auto st = saveTransfer(ctx); !st) return refuse(st.error());
  }

  if (auto st = publishVerifiedFile(ctx, file, *computed); !st) {
    logf("file finalize failed transfer=%s file=%s src=%s dst=%s: %s",
         ctx.transfer->TransferID.c_str(), file.ID.c_str(), quotedText(file.PartPath).c_str(),
         quotedText(file.FinalPath).c_str(), st.error().c_str());
    return refuse(st.error());
  }

  file.SHA256 = *computed;
  if (automatic) {
    // The phone hears "stored" only once the ledger says so on disk; its retry finds the
    // published copy and records it again.
    if (auto st = ctx.engine.events.published(*ctx.transfer, file); !st) {
      file.Offset = 0;
      return refuse(st.error());
    }
  }
  file.Completed = true;
  ctx.transfer->UpdatedAt = platform::localTime(ctx.engine.now());
  const bool complete = allCompleted(*ctx.transfer);
  if (complete) ctx.transfer->Status = "completed";
  // Saving the whole state after every file costs quadratic bytes in the file count. A file
  // published but not yet recorded is found again at its final path when the transfer resumes.
  ++ctx.finishedSinceSave;
  const auto now = std::chrono::steady_clock::now();
  const auto files = static_cast<int64_t>(ctx.transfer->Files.size());
  if (complete || ctx.finishedSinceSave * kFinishSavesPerTransfer >= files ||
      now - ctx.lastPersist > kPersistEvery) {
    (void)saveTransfer(ctx);
    ctx.lastPersist = now;
    ctx.finishedSinceSave = 0;
  }

  r.OK = true;
  r.Name = utf8Path(pathFromUtf8(file.FinalPath).filename());
  r.SHA256 = *computed;
  auto sent = ctx.sendReceipt(r);
  // The file is stored whether or not the sender heard of it, so the bookkeeping follows anyway.
  if (complete && !automatic) ctx.engine.events.manualResumable(ctx.sessionID, transferID, false);
  const auto totals = ctx.totals.of(*ctx.transfer, file);
  ctx.engine.events.fileVerified(ctx.mode, *ctx.transfer, file, complete, &totals);
  return sent;
}

}  // namespace pelicove
