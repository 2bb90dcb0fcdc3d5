// One receiver per data folder: an exclusive lock on a file in it, held for as long as the
// process lives. Two receivers on one folder would append to and fold the same ledger journal,
// tear each other's state files through the shared ".tmp" names and erase each other's sessions.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pelicove::platform {

// Holds the lock while it lives; the system releases it when the process ends in any way. A
// child process never inherits it.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

struct InstanceLockAttempt {
  std::unique_ptr<InstanceLock> lock;  // set when this process now holds the lock
  bool heldElsewhere = false;          // another process holds it
  std::string problem;                 // neither: why the lock could not be tried
};

// Takes the lock on path without waiting, creating the file (0600) when missing; the holder
// writes its process id into it.
InstanceLockAttempt lockInstance(const std::filesystem::path& path);

}  // namespace pelicove::platform
