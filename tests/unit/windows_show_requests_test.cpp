// The show channel as Windows serves it: a named pipe that only "show" gets through, that a
// silent or garbled client never blocks, and whose name nobody else can hold for the folder.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/show_requests.h"
#include "platform/windows/show_requests.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A raw client of the pipe: sends bytes, keeps the connection open as long as it lives.
class RawClient {
 public:
  explicit RawClient(const fs::path& path)
      : h_(CreateFileW(showRequestPipeName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr)) {}
  ~RawClient() {
    if (connected()) CloseHandle(h_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return h_ != INVALID_HANDLE_VALUE; }
  void send(const std::string& bytes) {
    DWORD written = 0;
    if (!bytes.empty())
      WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  // What the listener answered before it let go; blocks until then.
  std::string answer() {
    std::string got;
    char buf[64];
    DWORD n = 0;
    while (ReadFile(h_, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    return got;
  }

 private:
  HANDLE h_;
};

class WindowsShowRequests : public ::testing::Test {
 protected:
  void listen(const fs::path& at) {
    path = at;
    auto made = listenForShowRequests(path, [this] { ++shown; });
    ASSERT_TRUE(made.ok()) << made.error();
    listener = std::move(*made);
  }

  testing::TempDir tmp;
  fs::path path;
  std::atomic<int> shown{0};
  std::unique_ptr<ShowRequestListener> listener;
};

TEST_F(WindowsShowRequests, GarbageIsDroppedAndNeverBlocksTheNextRequest) {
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
      {"no line end", "show", true},
      {"a NUL inside", std::string("sh\0w\n", 5), true},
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

TEST_F(WindowsShowRequests, ThePathAsWrittenDoesNotMatterButTheNameIsOurs) {
  const fs::path folder = tmp.path() / "Data";
  fs::create_directories(folder);
  listen(folder / "receiver.sock");
  std::wstring upper = (folder / "RECEIVER.SOCK").native();
  for (auto& c : upper) c = c == L'\\' ? L'/' : c;
  const Status st = requestShow(fs::path(upper), 3s);
  EXPECT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(showRequestPipeName(folder / "receiver.sock").rfind(L"\\\\.\\pipe\\pelicove-show-", 0),
            0u);

  // A name already held (another user's pipe) is refused, not shared.
  const fs::path other = tmp.path() / "other.sock";
  HANDLE squatter = CreateNamedPipeW(showRequestPipeName(other).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(listenForShowRequests(other, [] {}).ok());
  CloseHandle(squatter);
}

}  // namespace
}  // namespace pelicove::platform
#endif
