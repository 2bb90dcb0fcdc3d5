// The sandbox for the transfer-task and status tests, with a counter of the repaint requests
// that reach the front end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "sandbox_test.h"
#include "transfer/transfer_state.h"

namespace pelicove::testing {

class StatusFixture : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    countRefreshes(*a);
  }

  // A fresh App on the sandbox's folders and clock, its repaints counted.
  std::unique_ptr<App> freshApp() {
    auto made = box.newApp();
    countRefreshes(*made);
    return made;
  }
  void countRefreshes(App& app) {
    app.board.onRefresh = [this] { refreshes.fetch_add(1); };
  }

  void advance(std::chrono::milliseconds d) { box.clock += d; }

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
    std::lock_guard lock(a->board.mu);
    return a->board.status;
  }
  std::string statusKind() {
    std::lock_guard lock(a->board.mu);
    return a->board.statusKind;
  }

  std::unique_ptr<App>& a = box.app;
  // The App goes in TearDown, before the counter.
  std::atomic<int> refreshes{0};
};

}  // namespace pelicove::testing
