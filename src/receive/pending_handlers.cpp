// Stand-ins for the handlers whose work is not built yet. Each ends the stream with a plain
// error, so that a sender is never told that something was stored. The work that builds a
// handler removes its stand-in from here.
#include "autobackup/status_scan.h"
#include "base/ids.h"
#include "receive/handlers.h"

namespace pelicove {

Status handleManifest(rxContext&, const std::string&, const std::vector<fileMeta>&,
                      const std::string&, const std::string&, const std::string&,
                      const std::string&) {
  return fail("manifest handling is not available");
}

Status beginFile(rxContext&, const std::string&, const std::string&, int64_t) {
  return fail("file reception is not available");
}

Status handleChunk(rxContext&, ByteView) {
  return fail("file reception is not available");
}

Status finishFile(rxContext&, const std::string&, const std::string&, const std::string&, int64_t) {
  return fail("file reception is not available");
}

Status cancel(rxContext&, const std::string& transferID) {
  if (!safeID(transferID)) return fail("invalid cancel transfer id");
  return fail("cancel is not available");
}

Status pauseByControl(rxContext&, const std::string& transferID) {
  if (!safeID(transferID)) return fail("invalid pause transfer id");
  return fail("pause control is not available");
}

// Nothing is ever claimed or opened while the handlers above are stand-ins: close the automatic
// status scan and drop the file.
void rxContext::pause() {
  finalizeAutoStatusScan(*this);
  current.reset();
}

}  // namespace pelicove
