#include "transfer/output_names.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "base/ids.h"
#include "base/strformat.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "transfer/asset_names.h"
#include "transfer/transfer_state.h"

namespace pelicove {
namespace {

constexpr int kMaxCounter = kMaxNameCounter;
// File systems take names of 255 bytes (or UTF-16 units); names are kept well below that, with
// room for the " (n)" or "-<nanoseconds>" a taken name grows by.
constexpr size_t kMaxNameBytes = 230;
// A longer "extension" is part of the name, not a type.
constexpr size_t kMaxExtensionBytes = 16;

// The name cut to kMaxNameBytes on a UTF-8 boundary, keeping its extension.
std::string shortenName(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  const size_t dot = name.rfind('.');
  const bool hasExt =
      dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes;
  const std::string ext = hasExt ? name.substr(dot) : std::string();
  size_t keep = kMaxNameBytes - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string stem = name.substr(0, keep);
  const size_t last = stem.find_last_not_of(" .");
  stem.resize(last == std::string::npos ? 0 : last + 1);
  return (stem.empty() ? std::string("Pelicove-file") : stem) + ext;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Length of a leading volume: "C:" before a separator or at the end, or "\\host\share". A colon
// further into a name ("a:b.jpg") is left to the character replacement.
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return p.size() == 2 || isSeparator(p[2]) ? 2 : 0;
  if (p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2])) {
    int seen = 0;
    for (size_t i = 2; i < p.size(); ++i) {
      if (isSeparator(p[i]) && ++seen == 2) return i;
    }
    return p.size();
  }
  return 0;
}

// The last element of p, taking both slashes as separators.
std::string_view lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && isSeparator(p.back())) p.remove_suffix(1);
  p.remove_prefix(volumeLength(p));
  for (size_t i = p.size(); i > 0; --i) {
    if (isSeparator(p[i - 1])) {
      p.remove_prefix(i);
      break;
    }
  }
  return p.empty() ? std::string_view("\\") : p;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return cleanPath(dir + "/" + name);
}

// Free only when the key is unreserved and the file system says nothing is there. A name that
// cannot exist at all (too long, or under something that is not a folder) counts as absent, so
// that an outlandish name from the phone cannot keep the search going forever.
bool isFree(const std::set<std::string>& reserved, const std::string& path,
            const std::string& key) {
  if (reserved.contains(key)) return false;
  std::error_code ec;
  auto st = std::filesystem::symlink_status(pathFromUtf8(path), ec);
  if (st.type() == std::filesystem::file_type::not_found) return true;
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long;
}

// A name's stem and its extension from the last dot on (none without a dot).
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {name, std::string()};
  return {name.substr(0, dot), name.substr(dot)};
}

// The candidate reserved when free; nothing otherwise.
std::optional<std::string> tryTakeLocked(OutputReservations& r, std::string path)
    REQUIRES(r.reserveMu) {
  std::string key = reservationKey(path);
  if (!isFree(r.reservedOutputPaths, path, key)) return std::nullopt;
  r.reservedOutputPaths.insert(std::move(key));
  return path;
}

}  // namespace

std::string sanitizeName(std::string_view name) {
  std::string out(lastElement(trimSpace(name)));
  for (char c : {'/', '\\', '\0', ':', '*', '?', '"', '<', '>', '|'}) {
    for (char& ch : out) {
      if (ch == c) ch = '_';
    }
  }
  size_t first = out.find_first_not_of(" .");
  if (first == std::string::npos) return "Pelicove-file";
  size_t last = out.find_last_not_of(" .");
  return shortenName(out.substr(first, last - first + 1));
}

std::string reservationKey(std::string_view path) {
  std::string key = cleanPath(path);
  for (char& c : key) {
    c = c == '/' ? '\\' : asciiLower(c);
  }
  return key;
}

std::string counterCandidate(const std::string& dir, const std::string& name, int n) {
  if (n == 0) return joinPath(dir, name);
  const auto [stem, ext] = splitExtension(name);
  return joinPath(dir, strformat("%s (%d)%s", stem.c_str(), n, ext.c_str()));
}

std::string timeCandidate(const std::string& dir, const std::string& name, long long nanos) {
  const auto [stem, ext] = splitExtension(name);
  return joinPath(dir, strformat("%s-%lld%s", stem.c_str(), nanos, ext.c_str()));
}

bool outputPathFreeLocked(const OutputReservations& r, const std::string& path,
                          const std::string& key) {
  return isFree(r.reservedOutputPaths, path, key);
}

std::string reserveUniquePath(OutputReservations& r, const std::string& dir,
                              const std::string& name) {
  // The whole search holds the lock so two files starting together never get one path.
  MutexLock lock(r.reserveMu);
  const std::string asked = dir + '\n' + name;
  auto known = r.takenNames.find(asked);
  if (known == r.takenNames.end()) {
    std::string plain = joinPath(dir, name);
    std::string plainKey = reservationKey(plain);
    if (isFree(r.reservedOutputPaths, plain, plainKey)) {
      r.reservedOutputPaths.insert(std::move(plainKey));
      return plain;
    }
    known = r.takenNames.emplace(asked, OutputReservations::TakenName{plain, plainKey}).first;
  } else if (isFree(r.reservedOutputPaths, known->second.plain, known->second.plainKey)) {
    // The plain name came free on disk.
    r.reservedOutputPaths.insert(known->second.plainKey);
    return known->second.plain;
  }
  int& next = known->second.next;
  for (int n = next; n < kMaxCounter; ++n) {
    auto taken = tryTakeLocked(r, counterCandidate(dir, name, n));
    if (taken) {
      next = n + 1;
      return *taken;
    }
  }
  next = kMaxCounter;
  for (;;) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    auto taken = tryTakeLocked(r, timeCandidate(dir, name, static_cast<long long>(nanos)));
    if (taken) return *taken;
  }
}

std::set<std::string> loadReservedOutputPaths(
    const TransferStore& transfers,
    std::unordered_map<std::string, std::vector<std::string>>* assets) {
  std::set<std::string> keys;
  transfers.forEachStateText([&keys, assets](std::string_view text) {
    auto state = decodeTransferState(text);
    if (!state) return;
    // A cancelled transfer publishes nothing, so its names give no sibling a base name.
    const bool siblings =
        assets != nullptr && !state->AutoDeviceID.empty() && state->Status != "cancelled";
    for (const auto& file : state->Files) {
      if (trimSpace(file.FinalPath).empty()) continue;
      if (siblings && validAutoKey(file.AutoAssetKey)) {
        (*assets)[assetPathsKey(state->AutoLibraryID, state->AutoDeviceID, file.AutoAssetKey)]
            .push_back(file.FinalPath);
      }
      if (!file.Completed) keys.insert(reservationKey(file.FinalPath));
    }
  });
  return keys;
}

}  // namespace pelicove
