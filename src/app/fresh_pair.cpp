#include "app/fresh_pair.h"

#include <mutex>

#include "app/app.h"
#include "base/log.h"

namespace pelicove {

bool freshPairRequired(const std::filesystem::path& dataDir) {
  std::error_code ec;
  auto st = std::filesystem::status(dataDir / kFreshPairMarker, ec);
  return !ec && std::filesystem::exists(st);
}

void allowAutomaticAfterFreshPair(App& a) {
  bool wasBlocked = false;
  {
    std::lock_guard lock(a.mu);
    wasBlocked = a.autoResumeBlocked;
    a.autoResumeBlocked = false;
  }
  if (!wasBlocked) return;
  std::error_code ec;
  std::filesystem::remove(a.dataDir / kFreshPairMarker, ec);
  logLine("fresh pairing observed; automatic transfer may resume if enabled on iPhone");
}

}  // namespace pelicove
