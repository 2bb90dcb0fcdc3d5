// An App for the transfer-task and status tests: a clock the test moves by hand and a counter
// of the repaint requests that reach the front end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "receive/transfer_state.h"
#include "test_support.h"

namespace pelicove::testing {

inline constexpr int64_t kStatusEpochSeconds = 1'800'000'000;

inline std::unique_ptr<App> makeStatusApp(const TempDir& tmp, std::atomic<int64_t>* clockNs,
                                          std::atomic<int>* refreshes) {
  auto key = platform::x25519Generate();
  EXPECT_TRUE(key.ok());
  auto a = std::make_unique<App>(loopbackConfig(tmp.path()), tmp.path() / "data", *key,
                                 platform::userKeyDataProtection(tmp.path() / "secret.key"));
  a->now = [clockNs] {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(clockNs->load()));
  };
  a->onRefresh = [refreshes] { refreshes->fetch_add(1); };
  return a;
}

class StatusFixture : public ::testing::Test {
 protected:
  void SetUp() override { a = makeStatusApp(tmp, &clockNs, &refreshes); }

  void advance(std::chrono::milliseconds d) {
    clockNs += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }

  static transferState manual(const std::string& id, std::vector<int64_t> sizes = {100}) {
    transferState t;
    t.TransferID = id;
    for (size_t i = 0; i < sizes.size(); ++i) {
      fileState f;
      f.ID = id + "-file-" + std::to_string(i);
      f.Name = "IMG_" + std::to_string(i) + ".HEIC";
      f.Size = sizes[i];
      t.Files.push_back(f);
    }
    return t;
  }

  static transferState automatic(const std::string& id, const std::string& device,
                                 std::vector<int64_t> sizes = {100}) {
    auto t = manual(id, std::move(sizes));
    t.AutoDeviceID = device;
    return t;
  }

  std::string status() {
    std::lock_guard lock(a->mu);
    return a->status;
  }
  std::string statusKind() {
    std::lock_guard lock(a->mu);
    return a->statusKind;
  }

  TempDir tmp;
  std::atomic<int64_t> clockNs{kStatusEpochSeconds * 1'000'000'000};
  std::atomic<int> refreshes{0};
  std::unique_ptr<App> a;  // last: destroyed first, while the clock and counter still exist
};

}  // namespace pelicove::testing
