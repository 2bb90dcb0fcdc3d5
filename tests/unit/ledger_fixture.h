// An App without network for the ledger tests: data and automatic save folders in a temporary
// folder, a pinned clock, and a restart that loads the ledger file afresh.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "autobackup/ledger.h"
#include "base/codec.h"
#include "platform/data_protection.h"
#include "test_support.h"

namespace pelicove::testing {

inline constexpr int64_t kLedgerNow = 1'800'000'000;

inline std::string secretText(uint8_t fill) {
  return base64Encode(Bytes(32, fill));
}

// A valid asset key made of one repeated hexadecimal digit.
inline std::string assetKey(char digit) {
  return std::string(64, digit);
}

class LedgerFixture : public ::testing::Test {
 protected:
  void SetUp() override { a = makeApp(); }
  void TearDown() override { settle(); }

  std::unique_ptr<App> makeApp() {
    auto key = platform::x25519Generate();
    EXPECT_TRUE(key.ok());
    auto app = std::make_unique<App>(loopbackConfig(tmp.path()), tmp.path() / "data", *key,
                                     platform::userKeyDataProtection(tmp.path() / "secret.key"));
    app->autoSaveDir = (tmp.path() / "auto").string();
    std::filesystem::create_directories(app->autoSaveDir);
    app->now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(kLedgerNow));
    };
    return app;
  }

  // Lets a running delayed flush finish.
  void settle() {
    if (a) {
      EXPECT_TRUE(a->streamThreads.waitIdle(std::chrono::seconds(10)));
    }
  }

  // Loads the ledger file into a fresh App, as the next start would.
  std::unique_ptr<App> restart() {
    settle();
    auto next = makeApp();
    next->ledger.autoLedger = loadOrCreateAutoLedger(next->ledger);
    return next;
  }

  std::string ledgerText() { return readFile(a->ledger.path()); }

  TempDir tmp;
  std::unique_ptr<App> a;
};

}  // namespace pelicove::testing
