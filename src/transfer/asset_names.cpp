#include "transfer/asset_names.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "transfer/output_names.h"

namespace pelicove {
namespace {

std::string stemOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The parent folder and last element of a path written with either separator.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return {std::string(), path};
  return {path.substr(0, pos), path.substr(pos + 1)};
}

// Reserves every path when all of them are free; none otherwise.
bool takeAllLocked(OutputReservations& r, std::vector<std::string>& paths,
                   const std::vector<std::string>& keys) REQUIRES(r.reserveMu) {
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!outputPathFreeLocked(r, paths[i], keys[i])) return false;
  }
  for (const auto& key : keys) r.reservedOutputPaths.insert(key);
  return true;
}

// The paths of names with counter n, when every one is free.
std::optional<std::vector<std::string>> tryCounterLocked(OutputReservations& r,
                                                         const std::string& dir,
                                                         const std::vector<std::string>& names,
                                                         int n) REQUIRES(r.reserveMu) {
  std::vector<std::string> paths;
  std::vector<std::string> keys;
  for (const auto& name : names) {
    paths.push_back(counterCandidate(dir, name, n));
    keys.push_back(reservationKey(paths.back()));
  }
  if (!takeAllLocked(r, paths, keys)) return std::nullopt;
  return paths;
}

// The smallest counter free for every name. Every counter below a name's TakenName::next was
// found taken for that name, so no counter below the largest such next can serve the group.
std::vector<std::string> reserveGroupLocked(OutputReservations& r, const std::string& dir,
                                            const std::vector<std::string>& names)
    REQUIRES(r.reserveMu) {
  if (auto got = tryCounterLocked(r, dir, names, 0)) return *got;
  int start = 1;
  for (const auto& name : names) {
    auto known = r.takenNames.find(dir + '\n' + name);
    if (known != r.takenNames.end()) start = std::max(start, known->second.next);
  }
  for (int n = start; n < kMaxNameCounter; ++n) {
    if (auto got = tryCounterLocked(r, dir, names, n)) {
      // A name whose every lower counter is now known taken starts its next search higher.
      for (const auto& name : names) {
        auto known = r.takenNames.find(dir + '\n' + name);
        if (known != r.takenNames.end() && known->second.next == n) known->second.next = n + 1;
      }
      return *got;
    }
  }
  for (;;) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::vector<std::string> paths;
    std::vector<std::string> keys;
    for (const auto& name : names) {
      paths.push_back(timeCandidate(dir, name, static_cast<long long>(nanos)));
      keys.push_back(reservationKey(paths.back()));
    }
    if (takeAllLocked(r, paths, keys)) return paths;
  }
}

}  // namespace

std::string assetPathsKey(const std::string& libraryID, const std::string& deviceID,
                          const std::string& assetKey) {
  return libraryID + '\n' + deviceID + '\n' + assetKey;
}

std::optional<int> siblingCounter(const std::string& dir, const std::string& name,
                                  const std::string& siblingPath) {
  const auto [folder, sibling] = splitPath(siblingPath);
  if (reservationKey(folder) != reservationKey(dir)) return std::nullopt;
  const std::string own = stemOf(name);
  const std::string stem = stemOf(sibling);
  if (equalFoldAscii(stem, own)) return 0;
  // own + " (n)" with n from 1 below kMaxNameCounter, written without leading zeros.
  if (stem.size() < own.size() + 4 || !equalFoldAscii(stem.substr(0, own.size()), own)) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(stem).substr(own.size());
  if (!rest.starts_with(" (") || !rest.ends_with(')')) return std::nullopt;
  const std::string_view digits = rest.substr(2, rest.size() - 3);
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n >= kMaxNameCounter) return std::nullopt;
  return n;
}

std::vector<std::string> reserveAssetPaths(OutputReservations& r, const std::string& dir,
                                           const std::vector<std::string>& names,
                                           const std::string& assetID,
                                           const std::vector<std::string>& recordedSiblings) {
  if (names.empty()) return {};
  // Two components of one name (in any letter case) can never share a counter: the group is the
  // first of each name, and the others are placed alone.
  std::vector<std::string> group;
  std::vector<size_t> alone;
  {
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
      if (seen.insert(asciiLower(names[i])).second) {
        group.push_back(names[i]);
      } else {
        alone.push_back(i);
      }
    }
  }

  std::vector<std::string> paths;
  {
    MutexLock lock(r.reserveMu);
    std::vector<std::string> siblings = recordedSiblings;
    if (auto known = r.assetPaths.find(assetID); known != r.assetPaths.end()) {
      siblings.insert(siblings.end(), known->second.begin(), known->second.end());
    }
    std::optional<int> counter;
    for (const auto& sibling : siblings) {
      for (const auto& name : group) {
        counter = siblingCounter(dir, name, sibling);
        if (counter) break;
      }
      if (counter) break;
    }
    std::optional<std::vector<std::string>> got;
    if (counter) got = tryCounterLocked(r, dir, group, *counter);
    // A single file takes today's path alone, with its speed-up for common names.
    if (got || group.size() > 1) {
      paths = got ? std::move(*got) : reserveGroupLocked(r, dir, group);
    }
  }
  if (paths.empty()) paths.push_back(reserveUniquePath(r, dir, group[0]));

  std::vector<std::string> out(names.size());
  for (size_t i = 0, g = 0; i < names.size(); ++i) {
    if (std::find(alone.begin(), alone.end(), i) != alone.end()) {
      out[i] = reserveUniquePath(r, dir, names[i]);
    } else {
      out[i] = paths[g++];
    }
  }
  MutexLock lock(r.reserveMu);
  auto& known = r.assetPaths[assetID];
  known.insert(known.end(), out.begin(), out.end());
  return out;
}

}  // namespace pelicove
