// A receive context on a memory connection that keeps every reply, with a transfer built in
// place: the file-reception tests drive the handlers directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "receive/messages.h"
#include "receive/rx_context.h"
#include "receive/transfer_state.h"
#include "receive/stream_transfer.h"
#include "test_support.h"
#include "wire/records.h"

namespace pelicove::testing {

// Keeps the sealed records written to it; reading ends the stream at once.
class RecordingConn final : public platform::Conn {
 public:
  Result<size_t> readSome(std::span<uint8_t>) override { return fail(platform::kEndOfStream); }
  Status writeAll(ByteView data) override {
    written.insert(written.end(), data.begin(), data.end());
    return {};
  }
  void setReadDeadline(platform::Deadline) override {}
  void setWriteDeadline(platform::Deadline) override {}
  void close() override { closed = true; }
  bool isClosed() const override { return closed; }
  std::string remoteAddress() const override { return "memory"; }

  Bytes written;
  bool closed = false;
};

inline constexpr const char* kSessionID = "session-0001";
inline constexpr const char* kTransferID = "transfer-0001";

class ReceptionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = platform::x25519Generate();
    ASSERT_TRUE(key.ok());
    app = std::make_unique<App>(loopbackConfig(tmp.path()), tmp.path() / "data", *key,
                                platform::userKeyDataProtection(tmp.path() / "secret.key"));
    app->saveDir = (tmp.path() / "save").string();
    std::filesystem::create_directories(app->saveDir);
    const Bytes sendKey(32, 0x5a);
    crypto.send = std::move(platform::Aes256Gcm::create(sendKey).value());
    crypto.sessionID = kSessionID;
    opener = std::move(platform::Aes256Gcm::create(sendKey).value());
    conn = std::make_shared<RecordingConn>();
    ctx = newRxContext(*app, kSessionID, mode, crypto, conn);
  }

  // A manual transfer of the given files, each with its partial file in the transfer's folder
  // and its final path in the save folder, set as the context's transfer.
  void useTransfer(std::vector<fileState> files) {
    auto t = std::make_shared<transferState>();
    t->TransferID = kTransferID;
    t->SessionID = kSessionID;
    t->Status = "active";
    const auto dir = app->transfers.dir(kTransferID);
    std::filesystem::create_directories(dir);
    for (auto& f : files) {
      if (f.PartPath.empty()) f.PartPath = (dir / (f.ID + ".part")).string();
      if (f.FinalPath.empty())
        f.FinalPath = (std::filesystem::path(app->saveDir) / f.Name).string();
      t->Files.push_back(f);
    }
    ctx->transfer = t;
  }

  static fileState file(std::string id, int64_t size, std::string sha256 = "") {
    fileState f;
    f.ID = id;
    f.Name = id + ".jpg";
    f.Size = size;
    f.SHA256 = std::move(sha256);
    return f;
  }

  fileState& fileAt(size_t i) { return ctx->transfer->Files.at(i); }

  // The replies written so far, opened.
  std::vector<OpenedRecord> replies() {
    std::vector<OpenedRecord> out;
    ByteView rest = conn->written;
    while (rest.size() >= 4) {
      const size_t n = (size_t{rest[0]} << 24) | (size_t{rest[1]} << 16) | (size_t{rest[2]} << 8) |
                       size_t{rest[3]};
      auto rec = openEnvelope(*opener, kSessionID, rest.subspan(4, n));
      EXPECT_TRUE(rec.ok());
      if (rec) out.push_back(std::move(*rec));
      rest = rest.subspan(4 + n);
    }
    return out;
  }

  std::vector<nlohmann::json> repliesOfKind(uint8_t kind) {
    std::vector<nlohmann::json> out;
    for (const auto& r : replies()) {
      if (r.type == kind) out.push_back(nlohmann::json::parse(asText(r.payload)));
    }
    return out;
  }

  // The state as last saved, or none.
  std::optional<transferState> savedState() {
    const auto path = app->transfers.dir(kTransferID) / "state.json";
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto t = decodeTransferState(readFile(path));
    EXPECT_TRUE(t.ok());
    if (!t) return std::nullopt;
    return *t;
  }

  TempDir tmp;
  ReceiveMode mode = ReceiveMode::Direct;
  std::unique_ptr<App> app;
  cryptoState crypto;
  std::unique_ptr<platform::Aes256Gcm> opener;
  std::shared_ptr<RecordingConn> conn;
  std::unique_ptr<rxContext> ctx;
};

}  // namespace pelicove::testing
