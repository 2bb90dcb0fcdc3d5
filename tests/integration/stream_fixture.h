// The listening receiver with stand-in handshake services: one paired session "session-0001"
// whose sender token is "token-1", the automatic token "auto-token", trusted devices in the
// ledger, and recording receive contexts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/codec.h"
#include "listening_receiver.h"

namespace pelicove::testing {

inline constexpr const char* kSenderToken = "token-1";

class StreamFixture : public ListeningReceiverTest {
 protected:
  void SetUp() override {
    startListening([this](App& r) {
      r.stream.services.senderToken = [](const std::string& id) -> Result<std::string> {
        if (id == kSessionID) return std::string(kSenderToken);
        return fail("session not paired");
      };
      r.stream.services.markSessionPaired = [this](const std::string&) { ++paired; };
      r.stream.services.validateAutoPLV5Session = [](const std::string&,
                                                     const std::string& token) -> Status {
        if (token == "auto-token") return {};
        return fail("bad automatic token");
      };
      r.stream.services.newRxContext = [this, &r](StreamStart s) { return contexts.make(r, s); };
      auto session = std::make_shared<localSession>();
      session->ID = kSessionID;
      session->ProtocolVersion = 5;
      r.sessions.sessions[kSessionID] = session;
    });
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

  // A paired manual stream past its acknowledgement.
  TestSender pairedStream() {
    auto s = connect();
    EXPECT_TRUE(s.sendRaw(s.manualHandshake(kSessionID, kSenderToken)).ok());
    auto ack = s.readAck(kSessionID, a->priv.publicKey);
    EXPECT_TRUE(ack.ok()) << (ack.ok() ? "" : ack.error());
    return s;
  }

  std::unique_ptr<App>& a = box.app;
  RecordingContexts contexts;
  std::atomic<int> paired{0};
};

}  // namespace pelicove::testing
