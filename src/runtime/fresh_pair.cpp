/*
 * Keeps the hold on automatic transfers as a marker file whose mere presence counts, and lifts it
 * in memory first, then on disk.
 */
#include "runtime/fresh_pair.h"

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

void allowAutomaticAfterFreshPair(Lifecycle& life, const std::filesystem::path& dataDir) {
  // Repeated pairings stop here: only the call that really lifts the hold touches the disk and
  // logs.
  if (!life.setAutoResumeBlocked(false)) return;
  std::error_code ec;
  std::filesystem::remove(freshPairMarkerPath(dataDir), ec);
  logLine("fresh pairing observed; automatic transfer may resume if enabled on iPhone");
}

}  // namespace pelicove
