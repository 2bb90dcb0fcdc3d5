#include "app/app.h"

namespace pelicove {

App* app = nullptr;

App::App(Config cfg, std::filesystem::path dir, platform::X25519PrivateKey key,
         std::shared_ptr<platform::DataProtection> protection)
    : config(std::move(cfg)),
      dataProtection(std::move(protection)),
      dataDir(std::move(dir)),
      priv(key) {}

App::~App() {
  if (app == this) app = nullptr;
  {
    std::lock_guard lock(mu);
    shuttingDown = true;
  }
  delayed.stop();
  for (auto& t : taskThreads) {
    if (t.joinable()) t.join();
  }
  for (auto& t : acceptThreads) {
    if (t.joinable()) t.join();
  }
}

void App::streamThreadStarted() {
  std::lock_guard lock(threadsMu_);
  ++streamThreads_;
}

void App::streamThreadEnded() {
  std::lock_guard lock(threadsMu_);
  if (--streamThreads_ == 0) threadsCv_.notify_all();
}

bool App::waitStreamThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(threadsMu_);
  return threadsCv_.wait_for(lock, timeout, [this] { return streamThreads_ == 0; });
}

void setStatus(App& a, const std::string& status, const std::string& kind) {
  {
    std::lock_guard lock(a.mu);
    a.status = status;
    a.statusKind = kind;
  }
  refresh(a);
}

void refresh(App& a) {
  std::function<void()> post;
  {
    std::lock_guard lock(a.mu);
    if (a.shuttingDown) return;
    post = a.onRefresh;
  }
  if (post) post();
}

}  // namespace pelicove
