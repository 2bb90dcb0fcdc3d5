// A real App on temporary folders and receive contexts whose connection keeps what the receiver
// sends, so a test can open the replies as the phone would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "autobackup/ledger_types.h"
#include "base/bytes.h"
#include "base/ids.h"
#include "base/json.h"
#include "platform/conn.h"
#include "platform/data_protection.h"
#include "receive/messages.h"
#include "receive/rx_context.h"
#include "receive/transfer_state.h"
#include "receive/stream_transfer.h"
#include "test_support.h"
#include "wire/records.h"

namespace pelicove::testing {

// Gives a test both ends of an encrypted receive stream without a network. stream() derives the
// receiver's and the phone's keys for one session; TestStream::send hands a plain message body to
// the receive context, the context writes its sealed replies into MemoryConn, and replies() reads
// them back and opens them with the phone's keys. The streams of one test share one App, one phone
// key and one settable clock. A state file can be planted with writeState before a stream opens,
// and diskState reads back what was really saved rather than what the App holds in memory.
inline constexpr const char* kManualSession = "session-0001";
inline constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kDevice = "device-0001";

// Keeps every written byte and serves it back to reads.
class MemoryConn final : public platform::Conn {
 public:
  // Hands out what is there, up to the size of buf, and reports the end of the stream when nothing
  // is left instead of waiting. replies() relies on that to stop: a read that blocked would hang
  // the test.
  Result<size_t> readSome(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (data_.empty()) return fail(platform::kEndOfStream);
    size_t n = std::min(buf.size(), data_.size());
    std::copy_n(data_.begin(), n, buf.begin());
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  Status writeAll(ByteView data) override {
    std::lock_guard lock(mu_);
    data_.insert(data_.end(), data.begin(), data.end());
    return {};
  }
  void setReadDeadline(platform::Deadline) override {}
  void setWriteDeadline(platform::Deadline) override {}
  // Closing only sets the flag. Bytes already written stay readable, so a test can still open
  // replies sent before the close.
  void close() override { closed_ = true; }
  bool isClosed() const override { return closed_; }
  std::string remoteAddress() const override { return "memory"; }

 private:
  std::mutex mu_;
  std::deque<uint8_t> data_;
  std::atomic<bool> closed_{false};
};

// One stream: the receiver's context and the phone's keys to open its replies.
struct TestStream {
  cryptoState rx;
  cryptoState phone;
  std::shared_ptr<MemoryConn> conn = std::make_shared<MemoryConn>();
  // Declared last, so destroyed first, while the keys and the connection it was built from still
  // exist.
  std::unique_ptr<rxContext> ctx;

  Status send(uint8_t kind, const std::string& body) { return ctx->process(kind, asBytes(body)); }
  Status send(uint8_t kind, const nlohmann::json& body) { return send(kind, body.dump()); }
  template <json::HasFields T>
  Status send(uint8_t kind, const T& body) {
    return send(kind, json::encodeCompact(body));
  }

  // Every reply sent since the last call.
  std::vector<OpenedRecord> replies() {
    std::vector<OpenedRecord> out;
    for (;;) {
      auto env = readWireEnvelope(*conn);
      // A failed read ends the loop whatever its reason, so a truncated envelope looks like the
      // end of the replies. Only an envelope that was read but cannot be opened fails the test.
      if (!env) return out;
      auto rec = openEnvelope(*phone.recv, phone.sessionID, *env);
      EXPECT_TRUE(rec.ok());
      if (!rec) return out;
      out.push_back(std::move(*rec));
    }
  }
  // The only reply, as JSON; fails the test when there is not exactly one of that kind.
  nlohmann::json onlyReply(uint8_t kind) {
    auto got = replies();
    EXPECT_EQ(got.size(), 1u);
    if (got.size() != 1) return {};
    EXPECT_EQ(got[0].type, kind);
    return nlohmann::json::parse(asText(got[0].payload));
  }
};

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = platform::x25519Generate();
    ASSERT_TRUE(key.ok());
    a = std::make_unique<App>(loopbackConfig(tmp.path()), tmp.path() / "data", *key,
                              platform::userKeyDataProtection(tmp.path() / "secret.key"));
    a->saveDir = (tmp.path() / "save").string();
    a->autoSaveDir = (tmp.path() / "auto").string();
    std::filesystem::create_directories(a->saveDir);
    std::filesystem::create_directories(a->autoSaveDir);
    // The lambda reads the member at each call, so a test that moves clock changes the App's time
    // at once.
    a->now = [this] { return clock; };
    a->ledger.autoLedger = std::make_unique<autoLedger>();
    a->ledger.autoLedger->LibraryID = kLibrary;
    auto phoneKey = platform::x25519Generate();
    ASSERT_TRUE(phoneKey.ok());
    phone = *phoneKey;
  }
  // Background work has to end before the App and its folders are destroyed; threads still busy
  // after ten seconds fail the test.
  void TearDown() override { EXPECT_TRUE(a->streamThreads.waitIdle(std::chrono::seconds(10))); }

  std::unique_ptr<TestStream> stream(const std::string& sessionID = kManualSession,
                                     ReceiveMode mode = ReceiveMode::Direct) {
    auto s = std::make_unique<TestStream>();
    std::array<uint8_t, 16> salt{};
    auto rx = deriveCrypto(a->priv, phone.publicKey, sessionID, salt);
    // The session id and salt must be those of the line above, with the key pairs swapped, or the
    // two sides would not arrive at matching keys.
    auto ph = deriveSenderCrypto(phone, a->priv.publicKey, sessionID, salt);
    EXPECT_TRUE(rx.ok() && ph.ok());
    s->rx = std::move(*rx);
    s->phone = std::move(*ph);
    s->ctx = newRxContext(*a, sessionID, mode, s->rx, s->conn);
    return s;
  }

  static std::string autoSession() { return autoSessionID(kLibrary, kDevice); }

  void trustDevice(const std::string& folder = "iPhone") {
    std::lock_guard lock(a->ledger.autoMu);
    autoDeviceRecord rec;
    rec.DeviceID = kDevice;
    rec.FolderName = folder;
    // Replaces the whole record, so assets a test adds for this device must come after this call.
    a->ledger.autoLedger->Devices[kDevice] = rec;
  }

  std::filesystem::path transferPath(const std::string& id) { return a->transfers.dir(id); }

  Result<transferState> diskState(const std::string& id) {
    return decodeTransferState(readFile(transferPath(id) / "state.json"));
  }

  void writeState(const transferState& t) {
    std::filesystem::create_directories(transferPath(t.TransferID));
    writeFile(transferPath(t.TransferID) / "state.json", encodeTransferState(t));
  }

  static fileMeta file(const std::string& id, const std::string& name, int64_t size) {
    fileMeta f;
    f.ID = id;
    f.Name = name;
    f.Size = size;
    return f;
  }
  static fileMeta streamingFile(const std::string& id, const std::string& name, int64_t size) {
    fileMeta f = file(id, name, size);
    f.Streaming = true;
    return f;
  }
  static manifest manualManifest(const std::string& transferID, std::vector<fileMeta> files) {
    return {transferID, std::move(files), "", "", "", ""};
  }

  // Declared before the App, so it is destroyed only after the App that works in it.
  TempDir tmp;
  std::unique_ptr<App> a;
  platform::X25519PrivateKey phone;
  std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
};

}  // namespace pelicove::testing
