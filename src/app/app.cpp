/*
 * Builds the record that owns the parts and ends it in order: shutdown is announced, sleeping
 * loops wake, then task and accept threads are joined before the parts are destroyed.
 */
#include "app/app.h"

#include "app/part_wiring.h"

namespace pelicove {

App::App(Config cfg, std::filesystem::path dir, platform::X25519PrivateKey key,
         std::shared_ptr<platform::DataProtection> protection)
    : config(std::move(cfg)),
      dataDir(std::move(dir)),
      priv(key),
      dataProtection(std::move(protection)) {
  wireParts(*this);
}

App::~App() {
  // Its thread calls into the record.
  showRequests.reset();
  ledger.stopping = true;
  beginShutdown(*this);
  std::vector<std::thread> accepts;
  {
    MutexLock lock(listeners.mu);
    // Taken out so the joins run unlocked; an accept thread waiting for this lock could otherwise
    // never end.
    accepts.swap(listeners.acceptThreads);
  }
  // Must precede the joins, which would otherwise wait out a loop's sleep.
  delayed.stop();
  for (auto& t : taskThreads) {
    if (t.joinable()) t.join();
  }
  for (auto& t : accepts) {
    if (t.joinable()) t.join();
  }
}

void beginShutdown(App& a) {
  a.life.markShuttingDown();
  closeStatusBoard(a.board);
}

}  // namespace pelicove
