#include "platform/volume_space.h"

#include <cwctype>
#include <limits>
#include <string>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using win::longPath;
using win::utf8Of;
using win::windowsErrorText;

int64_t clamped(uint64_t bytes) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(bytes > kMax ? kMax : bytes);
}

// The volume's serial number with a hash of its root: serial numbers of network shares and of
// some virtual drives are 0 or repeat, and two volumes taken for one would be counted once. One
// volume reached through two roots counts twice, which only asks for more room.
uint64_t volumeIdentity(const std::wstring& root, DWORD serial) {
  uint32_t hash = 2166136261u;
  for (wchar_t c : root) {
    hash ^= static_cast<uint32_t>(towlower(c));
    hash *= 16777619u;
  }
  return (static_cast<uint64_t>(hash) << 32) | serial;
}

}  // namespace

Result<VolumeSpace> volumeSpace(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(L".") : path;
  std::wstring dir;
  for (;;) {
    dir = longPath(at);
    const DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
    const DWORD err = attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    const fs::path parent = at.parent_path();
    // A folder not made yet, perhaps under a file's name: its volume is its parent's.
    const bool notMadeYet =
        err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY;
    if (!notMadeYet || parent.empty() || parent == at)
      return fail(windowsErrorText("statvfs", utf8Of(at), err));
    at = parent;
  }
  if (dir.back() != L'\\') dir += L'\\';
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!GetDiskFreeSpaceExW(dir.c_str(), &available, &total, nullptr))
    return fail(windowsErrorText("statvfs", utf8Of(at), GetLastError()));
  // The identity is best effort: a root the system will not describe (Wine's view of a host
  // mount, say) is told apart by its path alone, and a failed lookup counts the folder as its
  // own volume, which only asks for more room.
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(dir.c_str(), root, MAX_PATH)) dir.copy(root, MAX_PATH);
  DWORD serial = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
  VolumeSpace v;
  v.volume = volumeIdentity(root, serial);
  v.freeBytes = clamped(available.QuadPart);  // what this user's quota leaves
  v.totalBytes = clamped(total.QuadPart);
  return v;
}

}  // namespace pelicove::platform
