// The first rung of the test fixtures: one receiver App in a temporary folder, as start-up would
// build it but with nothing running, on a pretended volume with room for anything. Free of
// GoogleTest, so fuzz targets and benchmarks build their App here too (makeSandbox); tests use the
// fixtures on top (sandbox_test.h and up).
//
//   <root>/local/Pelicove  data folder (localDataDir of the config)
//   <root>/save, <root>/auto  manual and automatic save folders, created
//   <root>/secret.key      the data-protection key
//   <root>/Logs            the log, when asked for
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/data_protection.h"
#include "runtime/config.h"
#include "temp_dir.h"

namespace pelicove::testing {

inline constexpr const char* kLibraryID = "0123456789abcdef0123456789abcdef";
inline constexpr int64_t kPinnedNow = 1'800'000'000;

// Folders inside root, listeners on loopback with ephemeral ports, short time-outs, no router
// probing, the service on a loopback port nobody serves.
Config loopbackConfig(const std::filesystem::path& root);

// The receiver's clock, pinned at kPinnedNow until the test moves it; safe from any thread.
class PinnedClock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  time_point now() const { return time_point(std::chrono::nanoseconds(ns_.load())); }
  operator time_point() const { return now(); }
  void set(time_point t) { ns_ = std::chrono::nanoseconds(t.time_since_epoch()).count(); }
  template <class Rep, class Period>
  PinnedClock& operator+=(std::chrono::duration<Rep, Period> d) {
    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return *this;
  }

 private:
  std::atomic<int64_t> ns_{kPinnedNow * 1'000'000'000};
};

enum class SandboxLedger {
  None,    // no ledger in memory
  Empty,   // an empty one in memory whose library id is kLibraryID
  Loaded,  // loaded from the ledger file, or made, as start-up does
};

struct SandboxOptions {
  SandboxLedger ledger = SandboxLedger::None;
  bool log = false;                      // the log in <root>/Logs
  bool pinnedClock = true;               // false: the system clock (for peers that read it too)
  std::optional<uint8_t> deviceKeyFill;  // a device key made of this byte; fresh otherwise
  std::shared_ptr<platform::DataProtection> dataProtection;  // default: the key in the sandbox
  std::function<void(Config&)> configure;  // runs on the loopback config before the App is made
};

class Sandbox {
 public:
  Sandbox() = default;  // the folder only; build() makes the App
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  void build(SandboxOptions o = {});
  // Another App on the same folders and options, as the next start of the receiver.
  std::unique_ptr<App> newApp();
  // Writes the log to <root>/Logs until the sandbox ends.
  void startLog();
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the App's stream threads, then destroys the App.
  void end();

  // Where the receiver keeps a transfer's state and partial files.
  std::filesystem::path transferPath(const std::string& transferID) const;
  std::filesystem::path transferStatePath(const std::string& transferID) const;
  // The folder that holds every transfer's.
  std::filesystem::path transfersRoot() const;
  std::filesystem::path root() const { return tmp.path(); }
  std::filesystem::path saveDir() const { return tmp.path() / "save"; }
  std::filesystem::path autoSaveDir() const { return tmp.path() / "auto"; }

  TempDir tmp;
  SandboxOptions options;
  Config config;
  PinnedClock clock;
  std::unique_ptr<App> app;  // last: destroyed first

 private:
  bool logging_ = false;
};

// The sandbox with its App built, for programs without a test framework.
std::unique_ptr<Sandbox> makeSandbox(SandboxOptions o = {});

}  // namespace pelicove::testing
