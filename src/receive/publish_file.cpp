#include "receive/publish_file.h"

#include <filesystem>

#include "autobackup/component_records.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "receive/capture_time_stamp.h"
#include "receive/finalize_verified.h"
#include "receive/published_copy.h"
#include "receive/stream_transfer.h"
#include "transfer/os_error.h"
#include "transfer/output_names.h"

namespace pelicove {

Status publishVerifiedFile(rxContext& ctx, fileState& file, const std::string& sum) {
  const std::string& transferID = ctx.transfer->TransferID;
  auto taken = platform::entryExists(pathFromUtf8(file.FinalPath));
  // Without an answer the publishing below finds out and says why.
  if (taken && *taken) {
    if (publishedCopyHash(file.FinalPath, file.Size, sum)) {
      if (auto st = platform::removeFile(pathFromUtf8(file.PartPath)); !st) {
        logf("warning: could not remove partial file of a published file transfer=%s file=%s: %s",
             transferID.c_str(), file.ID.c_str(), st.error().c_str());
      }
      logf("finish found file already published transfer=%s file=%s path=%s", transferID.c_str(),
           file.ID.c_str(), quotedText(file.FinalPath).c_str());
      return {};
    }
    const std::string dir = utf8Path(pathFromUtf8(file.FinalPath).parent_path());
    const std::string previous = file.FinalPath;
    file.FinalPath = reserveUniquePath(ctx.engine.reservations, dir, file.Name);
    logf("final path taken meanwhile transfer=%s file=%s path=%s now=%s", transferID.c_str(),
         file.ID.c_str(), quotedText(previous).c_str(), quotedText(file.FinalPath).c_str());
    // The new name is recorded before anything appears under it, so a resume looks there.
    if (auto st = saveTransfer(ctx); !st) return st;
  }
  stampCaptureTime(file.PartPath, transferID, file.ID);
  // Between the rename and the ledger's line a stop would leave a stored photo the phone sends
  // again under another transfer; the line written first lets start-up find it instead.
  if (auto st = journalAutoComponentPublishing(ctx.engine.ledger, *ctx.transfer, file, sum,
                                               platform::localTime(ctx.engine.now()));
      !st)
    return st;
  Status st = finalizeVerifiedFile(file.PartPath, file.FinalPath, sum);
  if (!st) abandonAutoComponentPublishing(ctx.engine.ledger, *ctx.transfer, file);
  return st;
}

}  // namespace pelicove
