/*
 * Assembles a receiver App from options and takes it down in a fixed order. Building settles the
 * config first, then starts the log if wanted, creates the save folders and makes the App, so
 * later steps see what the configure hook changed. Further Apps made on the same sandbox share its
 * folders, config and clock. Ending waits for the stream threads before the App is destroyed.
 */
#include "sandbox.h"

#include <cstdio>
#include <cstdlib>

#include "app/part_wiring.h"
#include "autobackup/ledger.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/crypto.h"
#include "transfer/transfer_store.h"

namespace pelicove::testing {

Config loopbackConfig(const std::filesystem::path& root) {
  Config c;
  c.home = root / "home";
  c.localAppData = utf8Path(root / "local");
  c.userConfigDir = root / "config";
  c.executable = "/opt/pelicove/bin/pelicove";
  c.listenAddress4 = "127.0.0.1";
  c.listenAddress6 = "::1";
  // Port 0 lets the system pick a free port, so sandboxes running side by side do not collide.
  c.portFirst4 = c.portLast4 = 0;
  c.portFirst6 = c.portLast6 = 0;
  c.serviceURL = "https://127.0.0.1:9";
  c.headless = true;
  c.portMapping = false;
  c.gatewayAddress = "127.0.0.1";  // should a test turn probing on, NAT-PMP stays on loopback
  c.natPMPPort = 9;
  c.handshakeTimeout = std::chrono::seconds(2);
  return c;
}

Sandbox::~Sandbox() {
  // The App goes before logging is reset, so whatever it logs while being destroyed still has its
  // log.
  end();
  if (logging_) resetLogging();
}

void Sandbox::build(SandboxOptions o) {
  options = std::move(o);
  config = loopbackConfig(root());
  if (options.configure) options.configure(config);
  if (options.log) startLog();
  std::filesystem::create_directories(saveDir());
  std::filesystem::create_directories(autoSaveDir());
  app = newApp();
}

// The caller owns the result, and end() does not wait for its threads. Without deviceKeyFill each
// call makes a fresh device key; with a fill of 7 each App gets the key made from 32 bytes of 7,
// which a restart test needs to keep its identity.
std::unique_ptr<App> Sandbox::newApp() {
  auto key = options.deviceKeyFill ? platform::x25519FromScalar(Bytes(32, *options.deviceKeyFill))
                                   : platform::x25519Generate();
  if (!key) {
    // No receiver can exist without its key.
    std::fprintf(stderr, "device key: %s\n", key.error().c_str());
    std::abort();
  }
  auto protection = options.dataProtection ? options.dataProtection
                                           : platform::userKeyDataProtection(root() / "secret.key");
  const auto dataDir = localDataDir(config);
  std::filesystem::create_directories(dataDir);
  auto made = std::make_unique<App>(config, dataDir, *key, std::move(protection));
  {
    std::lock_guard lock(made->folders.mu);
    made->folders.saveDir = utf8Path(saveDir());
    made->folders.autoSaveDir = utf8Path(autoSaveDir());
  }
  // The callback holds a pointer to this sandbox, so an App with the pinned clock must not outlive
  // it.
  if (options.pinnedClock) made->now = [this] { return clock.now(); };
  // A volume with room for anything: the machine's disk decides no test. Tests of the reserve of
  // free space pretend their own, or ask the platform.
  made->reception.volumeSpace = [](const std::filesystem::path&) -> Result<platform::VolumeSpace> {
    // 2^62 bytes, about 4.6e18, is half the positive range of int64_t, so the value stays
    // positive.
    return platform::VolumeSpace{1, int64_t{1} << 62, int64_t{1} << 62};
  };
  made->stream.services = productionStreamServices(*made);
  switch (options.ledger) {
    case SandboxLedger::None:
      break;
    case SandboxLedger::Empty:
      made->ledger.autoLedger = std::make_unique<autoLedger>();
      made->ledger.autoLedger->LibraryID = kLibraryID;
      break;
    case SandboxLedger::Loaded:
      made->ledger.autoLedger = loadOrCreateAutoLedger(made->ledger);
      break;
  }
  return made;
}

void Sandbox::startLog() {
  if (logging_) return;
  setupLogging(root() / "Logs");
  logging_ = true;
}

bool Sandbox::waitIdle(std::chrono::milliseconds timeout) {
  // Without an App there is nothing to wait for, which counts as idle.
  return !app || app->streamThreads.waitIdle(timeout);
}

void Sandbox::end() {
  // A second call returns here, so a fixture may end the sandbox early and the destructor may do
  // it again.
  if (!app) return;
  (void)waitIdle();
  app.reset();
}

std::filesystem::path Sandbox::transferPath(const std::string& transferID) const {
  return TransferStore(localDataDir(config)).dir(transferID);
}

std::filesystem::path Sandbox::transferStatePath(const std::string& transferID) const {
  return transferPath(transferID) / "state.json";
}

std::filesystem::path Sandbox::transfersRoot() const {
  return TransferStore(localDataDir(config)).root();
}

std::unique_ptr<Sandbox> makeSandbox(SandboxOptions o) {
  auto box = std::make_unique<Sandbox>();
  box->build(std::move(o));
  return box;
}

}  // namespace pelicove::testing
