#include "app/app.h"

namespace pelicove {

App* app = nullptr;

App::App(Config cfg, std::filesystem::path dir, platform::X25519PrivateKey key,
         std::shared_ptr<platform::DataProtection> protection)
    : config(std::move(cfg)),
      dataDir(std::move(dir)),
      priv(key),
      dataProtection(std::move(protection)) {}

App::~App() {
  if (app == this) app = nullptr;
  std::vector<std::thread> accepts;
  {
    MutexLock lock(mu);
    shuttingDown = true;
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
