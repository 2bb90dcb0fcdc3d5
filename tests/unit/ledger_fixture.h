// The sandbox for the ledger tests, with a restart that loads the ledger file afresh.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "autobackup/ledger.h"
#include "base/codec.h"
#include "sandbox_test.h"

namespace pelicove::testing {

inline constexpr int64_t kLedgerNow = kPinnedNow;

inline std::string secretText(uint8_t fill) {
  return base64Encode(Bytes(32, fill));
}

// A valid asset key made of one repeated hexadecimal digit.
inline std::string assetKey(char digit) {
  return std::string(64, digit);
}

class LedgerFixture : public SandboxTest {
 protected:
  // Lets a running delayed flush finish.
  void settle() {
    if (a) {
      EXPECT_TRUE(a->streamThreads.waitIdle(std::chrono::seconds(10)));
    }
  }

  // Loads the ledger file into a fresh App, as the next start would.
  std::unique_ptr<App> restart() {
    settle();
    auto next = box.newApp();
    next->ledger.autoLedger = loadOrCreateAutoLedger(next->ledger);
    return next;
  }

  std::string ledgerText() { return readFile(a->ledger.path()); }

  std::unique_ptr<App>& a = box.app;
};

}  // namespace pelicove::testing
