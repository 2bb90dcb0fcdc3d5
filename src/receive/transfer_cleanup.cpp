/*
 * Sweeps old transfer folders, through the store, and temporary copies out of the save folders. A
 * save folder is searched one level at a time and names are matched strictly, since received files
 * lie there too. No error reaches the caller.
 */
#include "receive/transfer_cleanup.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "receive/finalize_verified.h"
#include "transfer/os_error.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

void removeLeftoversIn(const fs::path& dir) {
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop never starts.
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!isCopyLeftoverName(utf8Path(path.filename()))) continue;
    std::error_code typeError;
    // Looks at the entry itself rather than a link's target, so a link with a matching name stays.
    if (it->symlink_status(typeError).type() != fs::file_type::regular) continue;
    if (auto st = platform::removeFile(path); !st) {
      logf("could not remove leftover copy path=%s: %s", quotedText(utf8Path(path)).c_str(),
           st.error().c_str());
      continue;
    }
    logf("removed leftover copy path=%s", quotedText(utf8Path(path)).c_str());
  }
}

}  // namespace

void cleanupOldTransfers(const TransferStore& transfers, std::filesystem::file_time_type now) {
  transfers.removeOlderThan(now, std::chrono::hours(168));
}

bool isCopyLeftoverName(std::string_view name) {
  constexpr std::string_view prefix = kCopyTempPrefix;
  constexpr std::string_view suffix = ".tmp";
  // The length must exceed both parts together, so at least one character is left between them;
  // all_of would accept an empty number.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  const std::string_view number =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // For ".pelicove-copy-12.tmp" this checks "12".
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void removeCopyLeftovers(const std::string& manualDir, const std::string& autoDir) {
  if (!manualDir.empty()) removeLeftoversIn(pathFromUtf8(manualDir));
  if (autoDir.empty()) return;
  removeLeftoversIn(pathFromUtf8(autoDir));
  // The devices' folders; a link to a folder elsewhere is not ours to sweep.
  std::error_code ec;
  fs::directory_iterator it(pathFromUtf8(autoDir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory)
      removeLeftoversIn(it->path());
  }
}

}  // namespace pelicove
