/*
 * Moves a file to a time-stamped name in its own folder, trying numbered names until one is free
 * and the rename succeeds.
 */
#include "platform/keep_aside.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/rfc3339.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace pelicove::platform {

Result<std::filesystem::path> keepAside(const std::filesystem::path& file, std::string_view why) {
  std::string stamp = formatRFC3339(localTime(std::chrono::system_clock::now()));
  // The cut drops fraction and zone, and the next step the separators: "2024-05-01T13:45:09+02:00"
  // ends as "20240501T134509".
  stamp = stamp.substr(0, 19);  // "YYYY-MM-DDThh:mm:ss"
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  const std::string base = utf8Path(file.filename()) + "." + std::string(why) + "-" + stamp;
  std::string lastError;
  for (int n = 1; n <= 100; ++n) {
    const auto aside =
        file.parent_path() / pathFromUtf8(n == 1 ? base : base + "-" + std::to_string(n));
    auto exists = entryExists(aside);
    if (!exists) return exists.takeError();
    if (*exists) continue;
    auto moved = renameNoReplace(file, aside);
    if (moved) return aside;
    // The name may have been taken since the check, so a failed rename goes on to the next number.
    lastError = moved.error();
  }
  return fail("no free name beside " + utf8Path(file) + ": " + lastError);
}

}  // namespace pelicove::platform
