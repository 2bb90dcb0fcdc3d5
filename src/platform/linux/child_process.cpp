#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/error_text.h"
#include "platform/linux/spawn_setup.h"

extern char** environ;

namespace pelicove::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string_view envName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The parent's environment, less the names the request gives, then the request's entries.
std::vector<std::string> childEnvironment(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) {
      return envName(a) == envName(entry);
    });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// The program's file: argv[0] itself when it names a path, else the first executable file of
// that name in PATH's absolute folders or the system folders; empty when there is none.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would mean the current folder: never searched.
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads what the pipe holds now; false at its end or on an error.
bool readAvailable(int fd, std::string& into, size_t max) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const size_t room = max > into.size() ? max - into.size() : 0;
      into.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void recordEnd(ChildResult& r, int status) {
  if (WIFEXITED(status)) {
    r.end = ChildResult::End::Exited;
    r.exitCode = WEXITSTATUS(status);
  } else {
    r.end = ChildResult::End::Signalled;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
}

// Stops the child and whatever it started in its process group, and reaps it. A child that took
// another user's identity (pkexec's elevated program) cannot be stopped: it is reaped by a
// thread of its own once it ends, so it never stays a zombie and nobody waits for it here.
void stopChild(pid_t pid) {
  ::kill(-pid, SIGKILL);
  if (::kill(pid, SIGKILL) != 0 && errno == EPERM) {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildResult runChild(const ChildRequest& request) {
  ChildResult result;
  if (request.argv.empty() || request.argv.front().empty()) {
    result.problem = "no program given";
    return result;
  }
  // A C string would end at the NUL and hand the child a shorter text than the one given.
  const auto holdsNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (std::any_of(request.argv.begin(), request.argv.end(), holdsNul)) {
    result.problem = "an argument holds a NUL character";
    return result;
  }
  if (std::any_of(request.environment.begin(), request.environment.end(), holdsNul)) {
    result.problem = "an environment entry holds a NUL character";
    return result;
  }
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.problem = "pipe: " + errorText(errno);
    return result;
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.problem = "pipe: " + errorText(errno);
    return result;
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), 2);
  // Hidden: a session of its own (no terminal), and no signal held back or ignored.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | setup.defaultSignals());

  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = childEnvironment(request.environment);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const std::string program = findProgram(args.front());
  pid_t pid = 0;
  const int rc = program.empty() ? ENOENT
                                 : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr,
                                               argv.data(), envp.data());
  outWrite.reset();
  errWrite.reset();
  if (rc == ENOENT) {
    result.end = ChildResult::End::NotFound;
    return result;
  }
  if (rc != 0) {
    result.problem = errorText(rc);
    return result;
  }
  for (int fd : {outRead.get(), errRead.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  const auto deadline = Clock::now() + request.limit;
  bool exited = false;
  int status = 0;
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outRead.open()) fds[count++] = {outRead.get(), POLLIN, 0};
    if (errRead.open()) fds[count++] = {errRead.get(), POLLIN, 0};
    if (count > 0) {
      (void)::poll(fds, count, 20);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (outRead.open() && !readAvailable(outRead.get(), result.out, request.maxOutput)) {
      outRead.reset();
    }
    if (errRead.open() && !readAvailable(errRead.get(), result.err, request.maxOutput)) {
      errRead.reset();
    }
    if (!exited) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      exited = done == pid;
    }
    // Ended: what it wrote is in the pipes now. Something it left running may keep them open;
    // that is not waited for.
    if (exited) {
      if (outRead.open()) (void)readAvailable(outRead.get(), result.out, request.maxOutput);
      if (errRead.open()) (void)readAvailable(errRead.get(), result.err, request.maxOutput);
      break;
    }
    if (Clock::now() >= deadline) {
      stopChild(pid);
      result.end = ChildResult::End::TimedOut;
      return result;
    }
  }
  recordEnd(result, status);
  return result;
}

}  // namespace pelicove::platform
