#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

// flock: the lock belongs to this open file, so a second open in the same process is refused
// as another process would be, and it goes with the descriptor, which O_CLOEXEC keeps from
// children (a browser the shell opener started must not keep the folder locked).
class FlockInstanceLock final : public InstanceLock {
 public:
  explicit FlockInstanceLock(int fd) : fd_(fd) {}
  ~FlockInstanceLock() override { ::close(fd_); }
  FlockInstanceLock(const FlockInstanceLock&) = delete;
  FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

 private:
  int fd_;
};

void writeHolder(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

}  // namespace

InstanceLockAttempt lockInstance(const std::filesystem::path& path) {
  InstanceLockAttempt attempt;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    attempt.problem = osErrorText("open", path.string(), errno);
    return attempt;
  }
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      attempt.heldElsewhere = true;
    } else {
      attempt.problem = osErrorText("lock", path.string(), err);
    }
    ::close(fd);
    return attempt;
  }
  writeHolder(fd);
  attempt.lock = std::make_unique<FlockInstanceLock>(fd);
  return attempt;
}

}  // namespace pelicove::platform
