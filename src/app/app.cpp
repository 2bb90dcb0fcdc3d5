#include "app/app.h"

#include "base/log.h"
#include "base/text.h"

namespace pelicove {

App* app = nullptr;

namespace {
constexpr size_t kFailureReasonLimit = 400;
}  // namespace

App::App(Config cfg, std::filesystem::path dir, platform::X25519PrivateKey key,
         std::shared_ptr<platform::DataProtection> protection)
    : config(std::move(cfg)),
      dataDir(std::move(dir)),
      priv(key),
      dataProtection(std::move(protection)) {}

App::~App() {
  // Its thread calls into the record.
  showRequests.reset();
  if (app == this) app = nullptr;
  ledger.stopping = true;
  std::vector<std::thread> accepts;
  {
    MutexLock lock(mu);
    markShuttingDownLocked(*this);
    accepts.swap(acceptThreads);
  }
  delayed.stop();
  for (auto& t : taskThreads) {
    if (t.joinable()) t.join();
  }
  for (auto& t : accepts) {
    if (t.joinable()) t.join();
  }
}

void setStatus(App& a, const std::string& status, const std::string& kind) {
  {
    MutexLock lock(a.mu);
    a.status = status;
    a.statusKind = kind;
  }
  refresh(a);
}

void setFailureStatus(App& a, const std::string& status, const std::string& kind,
                      const std::string& detail) {
  // Replies and error texts come from outside: one line, no terminal controls.
  const std::string reason = oneLine(detail, kFailureReasonLimit);
  logLine(status + ": " + reason);
  {
    MutexLock lock(a.mu);
    a.status = status;
    a.statusKind = kind;
    a.failureStatus = status;
    a.failureReason = reason;
  }
  refresh(a);
}

std::string failureReasonLocked(const App& a) {
  return a.status == a.failureStatus ? a.failureReason : std::string();
}

void markShuttingDownLocked(App& a) {
  a.shuttingDown = true;
  a.shutdownCv.notifyAll();
}

bool sleepUnlessShuttingDown(App& a, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  MutexLock lock(a.mu);
  while (!a.shuttingDown && std::chrono::steady_clock::now() < until) {
    a.shutdownCv.waitUntil(a.mu, until);
  }
  return !a.shuttingDown;
}

void refresh(App& a) {
  std::function<void()> post;
  {
    MutexLock lock(a.mu);
    if (a.shuttingDown) return;
    post = a.onRefresh;
  }
  if (post) post();
}

}  // namespace pelicove
