#include "receive/published_copy.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "base/utf8_path.h"
#include "transfer/low_impact_sha256.h"

namespace pelicove {

std::optional<std::string> publishedCopyHash(const std::string& path, int64_t size,
                                             std::string_view expected) {
  namespace fs = std::filesystem;
  if (size < 0 || path.empty()) return std::nullopt;
  const fs::path file = pathFromUtf8(path);
  std::error_code ec;
  // A link or folder at the name is somebody else's, whatever it points to.
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return std::nullopt;
  const auto found = fs::file_size(file, ec);
  if (ec || found != static_cast<uintmax_t>(size)) return std::nullopt;
  // At full speed: the sender waits for the answer.
  auto sum = lowImpactSHA256(path, std::chrono::microseconds(0));
  if (!sum) return std::nullopt;
  if (!expected.empty() && asciiLower(expected) != *sum) return std::nullopt;
  return *sum;
}

}  // namespace pelicove
