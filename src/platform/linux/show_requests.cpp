// The show channel as a Unix stream socket in the data folder, mode 0600, served by one thread.
#include "platform/show_requests.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both ends compare these exact bytes, line break included, so a change to either text has to
// reach listener and client together.
constexpr std::string_view kShow = "show\n";
constexpr std::string_view kTaken = "ok\n";
// How long the listener waits for a client's request before it lets the client go.
constexpr std::chrono::milliseconds kClientLimit{1000};

// Sole owner of one descriptor, with -1 for none. A move leaves the source at -1, so a number is
// closed once and not again after the kernel has given it to another file.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A socket address for path. A path too long for sun_path is reached through its folder's
// descriptor (/proc/self/fd/<n>/<name>), which `folder` keeps open until the call is made.
struct UnixAddress {
  // text() points into this member, so the pointer is good only as long as the UnixAddress itself.
  sockaddr_un addr{};
  UniqueFd folder;
  const char* text() const { return addr.sun_path; }
};

Result<UnixAddress> unixAddress(const fs::path& path) {
  UnixAddress out;
  out.addr.sun_family = AF_UNIX;
  std::string text = path.string();
  // sun_path holds 108 bytes on Linux and the terminator needs one: 107 characters go in directly,
  // 108 take the way through the folder.
  if (text.size() >= sizeof out.addr.sun_path) {
    const int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(osErrorText("open", path.parent_path().string(), errno));
    // A move hands over the same descriptor number, so the path built from it below still names
    // this folder after the return.
    out.folder = UniqueFd(dir);
    text = "/proc/self/fd/" + std::to_string(dir) + "/" + path.filename().string();
    if (text.size() >= sizeof out.addr.sun_path) return fail("channel name too long: " + text);
  }
  // The extra byte copies the terminator; the size checks above leave room for it.
  std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
  return out;
}

const sockaddr* asSockaddr(const sockaddr_un& a) {
  return reinterpret_cast<const sockaddr*>(&a);
}

// Stops at 0 because poll() takes a negative timeout as no limit. Parts of a millisecond are
// dropped: 0.9 ms left gives 0.
int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for events or `stop` is readable; false at the deadline, on a stop or
// an error.
bool waitFor(int fd, short events, Clock::time_point deadline, int stop = -1) {
  for (;;) {
    // A hang-up or error on fd also sets revents and counts as ready; the caller's next send or
    // recv then reports it.
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    // The time left is worked out again on each round, so interrupted waits do not push the
    // deadline back.
    const int n = ::poll(fds, stop >= 0 ? 2 : 1, millisLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A stop wins even when fd is ready too.
    if (stop >= 0 && fds[1].revents != 0) return false;
    return true;
  }
}

// Serves one client at a time on its own thread, which also runs onShow_. The stop pipe is how the
// destructor reaches that thread in either of its waits.
class UnixShowListener final : public ShowRequestListener {
 public:
  UnixShowListener(UniqueFd listening, UniqueFd stopRead, UniqueFd stopWrite, fs::path path,
                   std::function<void()> onShow)
      : listening_(std::move(listening)),
        stopRead_(std::move(stopRead)),
        stopWrite_(std::move(stopWrite)),
        path_(std::move(path)),
        onShow_(std::move(onShow)) {
    // Started in the body, once the members that serve() uses are set up.
    thread_ = std::thread([this] { serve(); });
  }

  // Waits for a callback in progress, so it must not run on the listener's own thread: that thread
  // would be joining itself.
  ~UnixShowListener() override {
    // Nobody reads this byte, so the pipe stays readable and ends both the wait for a client and
    // the wait for a client's request.
    const char byte = 1;
    (void)!::write(stopWrite_.get(), &byte, 1);
    thread_.join();
    // The address is built again because the one used for binding, with its folder descriptor, was
    // not kept.
    if (auto address = unixAddress(path_)) ::unlink(address->text());
  }

  UnixShowListener(const UnixShowListener&) = delete;
  UnixShowListener& operator=(const UnixShowListener&) = delete;

 private:
  void serve() {
    for (;;) {
      // The wait has no time limit; a client or the stop pipe ends it.
      pollfd fds[2] = {{listening_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;
      // Non-blocking, so that a silent client is met by the deadline in takeShowRequest() and
      // cannot hold the thread in recv.
      UniqueFd client(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.get() < 0) {
        // Out of descriptors and the like: do not spin on a listener that stays readable.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // The answer goes out after the callback has returned, so "ok" tells the client that the
      // request was carried out. A refused client is closed without an answer.
      if (takeShowRequest(client.get())) {
        onShow_();
        (void)::send(client.get(), kTaken.data(), kTaken.size(), MSG_NOSIGNAL);
      }
    }
  }

  // True when the client is this user and its first bytes are exactly "show\n"; reading stops
  // at the first byte that differs.
  bool takeShowRequest(int fd) {
    // The kernel supplies these credentials, not the client. The user id must match exactly, so
    // even root is refused when the receiver runs as another user.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
      return false;
    // One deadline for the whole request: sending byte by byte gains a client no extra time.
    const auto deadline = Clock::now() + kClientLimit;
    std::string got;
    while (got.size() < kShow.size()) {
      char buf[kShow.size()];
      // Asks only for what is still missing, so the text cannot outgrow kShow.
      const ssize_t n = ::recv(fd, buf, kShow.size() - got.size(), 0);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        // "sh" followed by "ow\n" passes; "sx" is refused at once, without waiting for the rest.
        if (!kShow.starts_with(got)) return false;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
      // Watching the stop pipe here spares the destructor the remainder of the client's second.
      if (errno == EAGAIN && !waitFor(fd, POLLIN, deadline, stopRead_.get())) return false;
    }
    return true;
  }

  UniqueFd listening_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  fs::path path_;
  std::function<void()> onShow_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ShowRequestListener>> listenForShowRequests(const fs::path& path,
                                                                   std::function<void()> onShow) {
  // Has to outlive the calls below: a long path leads through the folder descriptor it holds.
  auto address = unixAddress(path);
  if (!address) return address.takeError();
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listening.get() < 0) return fail("socket: " + errorText(errno));
  // Left behind by a receiver that ended without removing it.
  if (::unlink(address->text()) != 0 && errno != ENOENT)
    return fail(osErrorText("remove", path.string(), errno));
  // bind() creates the socket file and refuses a name that exists, hence the removal before it.
  // From here on each failure removes the new file again.
  if (::bind(listening.get(), asSockaddr(address->addr), sizeof address->addr) != 0)
    return fail(osErrorText("bind", path.string(), errno));
  // The folder is the user's alone already; the channel says so itself as well.
  if (::chmod(address->text(), 0600) != 0 || ::listen(listening.get(), 4) != 0) {
    // Saved first, as unlink() may overwrite errno.
    const int err = errno;
    ::unlink(address->text());
    return fail(osErrorText("listen", path.string(), err));
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::unlink(address->text());
    return fail("pipe: " + errorText(err));
  }
  // The listener now owns the three descriptors and the socket file, and its thread is already
  // running.
  return std::unique_ptr<ShowRequestListener>(std::make_unique<UnixShowListener>(
      std::move(listening), UniqueFd(pipeFds[0]), UniqueFd(pipeFds[1]), path, std::move(onShow)));
}

// The limit spans sending and the wait for the answer. Since the listener answers after its
// callback, the limit must leave time for that callback too.
Status requestShow(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto address = unixAddress(path);
  if (!address) return address.takeError();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail("socket: " + errorText(errno));
  // A connect that cannot complete at once is reported as an error rather than waited for.
  if (::connect(fd.get(), asSockaddr(address->addr), sizeof address->addr) != 0)
    return fail(osErrorText("connect", path.string(), errno));
  size_t sent = 0;
  while (sent < kShow.size()) {
    const ssize_t n = ::send(fd.get(), kShow.data() + sent, kShow.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd.get(), POLLOUT, deadline)) return fail("request not taken in time");
    } else if (!(n < 0 && errno == EINTR)) {
      return fail("send: " + errorText(errno));
    }
  }
  std::string answer;
  // A stream may deliver the answer in pieces, so bytes are gathered until there are enough to
  // compare.
  while (answer.size() < kTaken.size()) {
    char buf[8];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      // The listener closed the connection without answering.
      return fail("request refused");
    } else if (errno == EAGAIN) {
      if (!waitFor(fd.get(), POLLIN, deadline)) return fail("no answer in time");
    } else if (errno != EINTR) {
      return fail("receive: " + errorText(errno));
    }
  }
  // The buffer is larger than the answer, so bytes that arrive behind it are ignored.
  if (answer.substr(0, kTaken.size()) != kTaken) return fail("unexpected answer");
  return okStatus();
}

}  // namespace pelicove::platform
