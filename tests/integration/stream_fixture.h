// A receiver App on loopback with stand-in services: one paired session "session-0001" whose
// sender token is "token-1", trusted devices in the ledger, and recording receive contexts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/app.h"
#include "base/codec.h"
#include "base/log.h"
#include "platform/data_protection.h"
#include "test_support.h"
#include "wire/listener.h"

namespace pelicove::testing {

inline constexpr const char* kSessionID = "session-0001";
inline constexpr const char* kSenderToken = "token-1";
inline constexpr const char* kLibraryID = "0123456789abcdef0123456789abcdef";
inline constexpr int64_t kPinnedNow = 1'800'000'000;

class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(loopbackConfig(tmp.path())); }

  void start(Config cfg) {
    setupLogging(tmp.path() / "Logs");
    auto key = platform::x25519Generate();
    ASSERT_TRUE(key.ok());
    a = std::make_unique<App>(cfg, tmp.path() / "data", *key,
                              platform::userKeyDataProtection(tmp.path() / "secret.key"));
    a->now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kPinnedNow)); };
    a->services.senderToken = [](App&,
                                 const std::shared_ptr<localSession>& s) -> Result<std::string> {
      if (s->ID == kSessionID) return std::string(kSenderToken);
      return fail("session not paired");
    };
    a->services.markSessionPaired = [this](App&, const std::shared_ptr<localSession>&) {
      ++paired;
    };
    a->services.validateAutoPLV5Session = [](App&, const std::string&,
                                             const std::string& token) -> Status {
      if (token == "auto-token") return {};
      return fail("bad automatic token");
    };
    a->services.newRxContext = [this](App&, StreamStart s) { return contexts.make(s); };
    auto session = std::make_shared<localSession>();
    session->ID = kSessionID;
    session->ProtocolVersion = 5;
    a->sessions[kSessionID] = session;
    a->ledger.autoLedger = std::make_unique<autoLedger>();
    a->ledger.autoLedger->LibraryID = kLibraryID;
    installServices();
    ASSERT_TRUE(startListener(*a).ok());
    port = a->listenPort;
  }

  // Lets a derived fixture replace services before any stream thread can read them.
  virtual void installServices() {}

  void TearDown() override {
    if (a) stopNetwork(*a, std::chrono::seconds(10));
    resetLogging();
  }

  // Adds a trusted device whose secret is 32 bytes of fill.
  Bytes trustDevice(const std::string& deviceID, uint8_t fill = 7) {
    Bytes secret(32, fill);
    std::lock_guard lock(a->ledger.autoMu);
    autoDeviceRecord rec;
    rec.DeviceID = deviceID;
    rec.SharedSecret = base64Encode(secret);
    a->ledger.autoLedger->Devices[deviceID] = rec;
    return secret;
  }

  TestSender connect() {
    auto s = TestSender::connect(port);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return std::move(s).value();
  }

  // A paired manual stream past its acknowledgement.
  TestSender pairedStream() {
    auto s = connect();
    EXPECT_TRUE(s.sendRaw(s.manualHandshake(kSessionID, kSenderToken)).ok());
    auto ack = s.readAck(kSessionID, a->priv.publicKey);
    EXPECT_TRUE(ack.ok()) << (ack.ok() ? "" : ack.error());
    return s;
  }

  std::string logText() { return readFile(tmp.path() / "Logs" / "pelicove.log"); }

  TempDir tmp;
  std::unique_ptr<App> a;
  RecordingContexts contexts;
  std::atomic<int> paired{0};
  int port = 0;
};

}  // namespace pelicove::testing
