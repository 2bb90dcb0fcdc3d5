/*
 * Keeps track, by a marker file and a flag in App, of whether automatic transfer has to wait for a
 * new pairing.
 */
#include "app/fresh_pair.h"

#include <mutex>

#include "app/app.h"
#include "base/log.h"

namespace pelicove {

std::filesystem::path freshPairMarkerPath(const std::filesystem::path& dataDir) {
  return dataDir / kFreshPairMarker;
}

bool freshPairRequired(const std::filesystem::path& dataDir) {
  std::error_code ec;
  auto st = std::filesystem::status(freshPairMarkerPath(dataDir), ec);
  return !ec && std::filesystem::exists(st);
}

void allowAutomaticAfterFreshPair(App& a) {
  bool wasBlocked = false;
  {
    MutexLock lock(a.mu);
    // Read and cleared under one lock, so when several threads arrive together only one goes on to
    // remove the marker and log.
    wasBlocked = a.autoResumeBlocked;
    a.autoResumeBlocked = false;
  }
  if (!wasBlocked) return;
  std::error_code ec;
  std::filesystem::remove(freshPairMarkerPath(a.dataDir), ec);
  logLine("fresh pairing observed; automatic transfer may resume if enabled on iPhone");
}

}  // namespace pelicove
