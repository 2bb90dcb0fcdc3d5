#include "platform/instance_lock.h"

#include <string>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::longPath;
using win::utf8Of;
using win::windowsErrorText;

// Byte-range locks are mandatory here, so the range locked lies far past the holder's process
// id, which a second start reads to name the holder.
constexpr DWORD kLockedRangeHigh = 0x40000000;

// The lock belongs to this handle, so a second attempt in the same process is refused as another
// process would be. The handle is not inheritable (no security attributes say so), so no child
// keeps the folder locked; the system releases the lock when the handle or the process goes.
class HandleInstanceLock final : public InstanceLock {
 public:
  explicit HandleInstanceLock(HANDLE h) : h_(h) {}
  ~HandleInstanceLock() override {
    OVERLAPPED ov{};
    ov.OffsetHigh = kLockedRangeHigh;
    UnlockFileEx(h_, 0, 1, 0, &ov);
    CloseHandle(h_);
  }
  HandleInstanceLock(const HandleInstanceLock&) = delete;
  HandleInstanceLock& operator=(const HandleInstanceLock&) = delete;

 private:
  HANDLE h_;
};

void writeHolder(HANDLE h) {
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return;
  OVERLAPPED ov{};
  DWORD n = 0;
  (void)WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &n, &ov);
}

}  // namespace

InstanceLockAttempt lockInstance(const std::filesystem::path& path) {
  InstanceLockAttempt attempt;
  // Shared for reading and writing, so that a second start can open it, try the lock and read
  // the holder; modes have no direct equivalent: the folder is in the user's own profile.
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    attempt.problem = windowsErrorText("open", utf8Of(path), GetLastError());
    return attempt;
  }
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockedRangeHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      attempt.heldElsewhere = true;
    } else {
      attempt.problem = windowsErrorText("lock", utf8Of(path), err);
    }
    CloseHandle(h);
    return attempt;
  }
  writeHolder(h);
  attempt.lock = std::make_unique<HandleInstanceLock>(h);
  return attempt;
}

}  // namespace pelicove::platform
