#include "app/fresh_pair.h"

namespace pelicove {

bool freshPairRequired(const std::filesystem::path& dataDir) {
  std::error_code ec;
  auto st = std::filesystem::status(dataDir / kFreshPairMarker, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace pelicove
