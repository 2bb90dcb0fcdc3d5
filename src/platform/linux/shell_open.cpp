#include "platform/shell_open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/linux/spawn_setup.h"

extern char** environ;

namespace pelicove::platform {
namespace {

constexpr int kOpened = 33;
constexpr int kNotInstalled = 2;
constexpr int kOpenerFailed = 31;
constexpr int kNotStarted = 0;

}  // namespace

int shellOpen(const std::string& address, const std::string& opener,
              std::chrono::milliseconds timeout) {
  SpawnSetup setup;
  // Hidden: nothing of the child reaches the terminal, and it has a session of its own; the
  // browser it may start must not inherit the receiver's ignored or held-back signals.
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | setup.defaultSignals());

  std::string program = opener;
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ);
  if (rc == ENOENT) return kNotInstalled;
  if (rc != 0) return kNotStarted;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kOpened : kOpenerFailed;
    }
    if (done < 0 && errno != EINTR) return kNotStarted;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Only the opener itself: a browser it has started lives on.
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kNotStarted;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace pelicove::platform
