// The show channel as a named pipe whose name comes from the channel's path, open to this user
// alone and to local clients only, served by one thread. A pipe ends with the process that
// made it, so nothing is left behind to take over; a name that exists belongs to someone else.
#include "platform/show_requests.h"

#include "platform/windows/show_requests.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kTaken = "ok\n";
// How long the listener waits for a client's request before it lets the client go.
constexpr std::chrono::milliseconds kClientLimit{1000};

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

DWORD millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// A security descriptor that lets only this process's user open the pipe.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
      return;
    const std::wstring sddl = std::wstring(L"D:P(A;;GA;;;") + sid + L")";
    LocalFree(sid);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                         &descriptor_, nullptr);
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Waits for an overlapped operation on h until it completes, the deadline passes or `stop` is
// set; one cut short is cancelled. The bytes it moved, or nothing when it failed or was cut.
std::optional<DWORD> finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD wait, HANDLE stop) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  if (!started) {
    const HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, wait);
    if (woke != WAIT_OBJECT_0) CancelIoEx(h, &ov);
  }
  DWORD moved = 0;
  if (!GetOverlappedResult(h, &ov, &moved, TRUE)) return std::nullopt;
  return moved;
}

Handle createInstance(const std::wstring& name, bool first) {
  OwnerOnly security;
  if (security.attributes() == nullptr) return Handle();
  return Handle(CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 64, 64, 0, security.attributes()));
}

Handle newEvent() {
  return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

class PipeShowListener final : public ShowRequestListener {
 public:
  PipeShowListener(std::wstring name, Handle first, Handle stop, std::function<void()> onShow)
      : name_(std::move(name)),
        waiting_(std::move(first)),
        stop_(std::move(stop)),
        onShow_(std::move(onShow)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~PipeShowListener() override {
    SetEvent(stop_.get());
    thread_.join();
  }

  PipeShowListener(const PipeShowListener&) = delete;
  PipeShowListener& operator=(const PipeShowListener&) = delete;

 private:
  void serve() {
    Handle event = newEvent();
    if (!event) return;
    for (;;) {
      if (!waiting_) {
        // Without an instance the name is free for anyone: try again shortly.
        waiting_ = createInstance(name_, false);
        if (!waiting_ && WaitForSingleObject(stop_.get(), 100) != WAIT_TIMEOUT) return;
        continue;
      }
      OVERLAPPED ov{};
      ov.hEvent = event.get();
      ResetEvent(event.get());
      const BOOL now = ConnectNamedPipe(waiting_.get(), &ov);
      const bool connected = (!now && GetLastError() == ERROR_PIPE_CONNECTED) ||
                             finish(waiting_.get(), ov, now, INFINITE, stop_.get()).has_value();
      if (WaitForSingleObject(stop_.get(), 0) != WAIT_TIMEOUT) return;
      Handle client = std::move(waiting_);
      // The next instance holds the name while this client is served.
      waiting_ = createInstance(name_, false);
      if (!connected) continue;
      if (takeShowRequest(client.get(), event.get())) {
        onShow_();
        answer(client.get(), event.get());
      }
      // Closing, not disconnecting, leaves the answer readable for the client.
    }
  }

  // True when the client's first bytes are exactly "show\n"; reading stops at the first byte
  // that differs.
  bool takeShowRequest(HANDLE pipe, HANDLE event) {
    const auto deadline = Clock::now() + kClientLimit;
    std::string got;
    while (got.size() < kShow.size()) {
      char buf[kShow.size()];
      OVERLAPPED ov{};
      ov.hEvent = event;
      ResetEvent(event);
      const auto want = static_cast<DWORD>(kShow.size() - got.size());
      const BOOL now = ReadFile(pipe, buf, want, nullptr, &ov);
      const auto n = finish(pipe, ov, now, millisLeft(deadline), stop_.get());
      if (!n || *n == 0) return false;
      got.append(buf, *n);
      if (!kShow.starts_with(got)) return false;
    }
    return true;
  }

  void answer(HANDLE pipe, HANDLE event) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    const BOOL now =
        WriteFile(pipe, kTaken.data(), static_cast<DWORD>(kTaken.size()), nullptr, &ov);
    (void)finish(pipe, ov, now, static_cast<DWORD>(kClientLimit.count()), stop_.get());
  }

 private:
  const std::wstring name_;
  Handle waiting_;  // the instance the next client connects to
  Handle stop_;
  std::function<void()> onShow_;
  std::thread thread_;
};

}  // namespace

// Both sides name the pipe after the full path, case folded as the file system folds it, so a
// path written either way reaches the same receiver.
std::wstring showRequestPipeName(const fs::path& path) {
  std::wstring full = win::longPath(path);
  if (!full.empty()) CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: a name, not a secret
  for (wchar_t c : full) {
    for (int shift : {0, 8}) {
      hash ^= static_cast<uint8_t>(static_cast<uint16_t>(c) >> shift);
      hash *= 1099511628211ull;
    }
  }
  wchar_t hex[17] = {};
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(L"\\\\.\\pipe\\pelicove-show-") + hex;
}

Result<std::unique_ptr<ShowRequestListener>> listenForShowRequests(const fs::path& path,
                                                                   std::function<void()> onShow) {
  const std::wstring name = showRequestPipeName(path);
  // A name that exists is another user's pipe, never one of ours. The first instance's flag
  // refuses it; Wine ignores the flag, so the name is looked for first as well.
  if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
    return fail("listen " + win::utf8Of(path) + ": the channel's name is taken");
  Handle first = createInstance(name, true);
  if (!first) return fail(win::windowsErrorText("listen", win::utf8Of(path), GetLastError()));
  Handle stop = newEvent();
  if (!stop) return fail("event: " + win::windowsErrorText(GetLastError()));
  return std::unique_ptr<ShowRequestListener>(std::make_unique<PipeShowListener>(
      name, std::move(first), std::move(stop), std::move(onShow)));
}

Status requestShow(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::wstring name = showRequestPipeName(path);
  Handle pipe;
  for (;;) {
    // Identification only: the listener has no business acting as this process.
    pipe = Handle(CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY)
      return fail(win::windowsErrorText("connect", win::utf8Of(path), err));
    // Every instance is taken by a client being served; one is made again right away.
    if (millisLeft(deadline) == 0 ||
        !WaitNamedPipeW(name.c_str(), std::max<DWORD>(millisLeft(deadline), 1)))
      return fail("request not taken in time");
  }
  Handle event = newEvent();
  if (!event) return fail("event: " + win::windowsErrorText(GetLastError()));
  {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    const BOOL now =
        WriteFile(pipe.get(), kShow.data(), static_cast<DWORD>(kShow.size()), nullptr, &ov);
    const auto n = finish(pipe.get(), ov, now, millisLeft(deadline), nullptr);
    if (!n || *n != kShow.size()) return fail("request not taken in time");
  }
  std::string answer;
  while (answer.size() < kTaken.size()) {
    char buf[8];
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    const BOOL now = ReadFile(pipe.get(), buf, sizeof buf, nullptr, &ov);
    if (!now && GetLastError() == ERROR_BROKEN_PIPE) return fail("request refused");
    const auto n = finish(pipe.get(), ov, now, millisLeft(deadline), nullptr);
    if (!n) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return fail("request refused");
      return fail("no answer in time");
    }
    if (*n == 0) return fail("request refused");
    answer.append(buf, *n);
  }
  if (answer.substr(0, kTaken.size()) != kTaken) return fail("unexpected answer");
  return okStatus();
}

}  // namespace pelicove::platform
