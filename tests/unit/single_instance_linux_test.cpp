// One receiver per data folder, what only Linux has of it: no child keeps the instance lock (the
// open files of a child listed from /proc), its mode, and the Unix socket through which a second
// start asks the running receiver to show its window (platform/show_requests.h).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/child_process.h"
#include "platform/instance_lock.h"
#include "platform/show_requests.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::modeOf;
using testing::TempDir;

TEST(InstanceLock, NoChildInheritsItAndItIsPrivate) {
  TempDir tmp;
  const fs::path file = tmp.path() / "receiver.lock";
  InstanceLockAttempt first = lockInstance(file);
  ASSERT_TRUE(first.lock) << first.problem;
  EXPECT_EQ(modeOf(file), 0600u);
  // A child (the shell opener, pkexec) must not keep the folder locked after the receiver ends.
  ChildResult listing = runChild({{"/bin/sh", "-c", "ls -l /proc/$$/fd"}, {}, 10s});
  ASSERT_TRUE(listing.exitedWith(0)) << listing.err;
  EXPECT_EQ(listing.out.find("receiver.lock"), std::string::npos) << listing.out;
}

// A raw client of the channel: sends bytes, keeps the connection open as long as it lives.
class RawClient {
 public:
  explicit RawClient(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    if (!bytes.empty()) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // What the listener answered before it closed, waiting up to 3 s.
  std::string answer() {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) return got + "<no end>";
      char buf[64];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

class ShowRequests : public ::testing::Test {
 protected:
  void listen(const fs::path& at) {
    path = at;
    auto made = listenForShowRequests(path, [this] { ++shown; });
    ASSERT_TRUE(made.ok()) << made.error();
    listener = std::move(*made);
  }

  TempDir tmp;
  fs::path path;
  std::atomic<int> shown{0};
  std::unique_ptr<ShowRequestListener> listener;
};

TEST_F(ShowRequests, AShowRequestReachesTheListenerAtAnyFolderLength) {
  // A data folder deeper than a socket address can name is reached through its descriptor.
  const fs::path deep = tmp.path() / std::string(120, 'd');
  fs::create_directories(deep);
  for (const fs::path& folder : {tmp.path(), deep}) {
    SCOPED_TRACE(folder.string().size());
    shown = 0;
    listen(folder / "receiver.sock");
    EXPECT_EQ(modeOf(path), 0600u);
    for (int i = 1; i <= 2; ++i) {
      const Status st = requestShow(path, 3s);
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(shown, i);
    }
    listener.reset();
    EXPECT_FALSE(fs::exists(path)) << "the channel goes with its listener";
    EXPECT_FALSE(requestShow(path, 3s).ok());
  }
}

// Nothing but "show" gets in; a client that sends garbage or nothing is dropped unanswered and
// the next real request is still taken.
TEST_F(ShowRequests, GarbageIsDroppedAndNeverBlocksTheNextRequest) {
  listen(tmp.path() / "receiver.sock");
  struct Case {
    const char* name;
    std::string bytes;
    bool hangUp;  // the client closes right after sending; else it stays, silent
  };
  const Case cases[] = {
      {"nothing", "", true},
      {"silence", "", false},
      {"half a request, then silence", "sho", false},
      {"upper case", "SHOW\n", true},
      {"another word", "quit\n", true},
      {"no line end", "show", true},
      {"a NUL inside", std::string("sh\0w\n", 5), true},
      {"a long line", std::string(1 << 16, 's'), true},
      {"binary", std::string("\xff\xfe\x00\x01show\n", 9), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawClient raw(path);
      ASSERT_TRUE(raw.connected());
      raw.send(c.bytes);
      if (!c.hangUp) {
        const Status st = requestShow(path, 3s);
        EXPECT_TRUE(st.ok()) << st.error();
        EXPECT_EQ(raw.answer(), "") << "a silent client is let go unanswered";
      } else {
        EXPECT_EQ(raw.answer(), "");
      }
    }
    EXPECT_EQ(shown, c.hangUp ? 0 : 1);
    shown = 0;
    const Status st = requestShow(path, 3s);
    EXPECT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(shown, 1);
    shown = 0;
  }
}

TEST_F(ShowRequests, AChannelLeftByAnEndedReceiverIsTakenOver) {
  path = tmp.path() / "receiver.sock";
  {
    // Bound and closed, as a killed receiver leaves it: nobody answers there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const Status none = requestShow(path, 3s);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("connect"), std::string::npos) << none.error();

  listen(path);
  const Status st = requestShow(path, 3s);
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace pelicove::platform
