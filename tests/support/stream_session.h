// Second rung: receive contexts of the real engine on in-memory connections, with the phone's
// keys to open what the receiver answers. Messages go in through the shared encoders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "autobackup/ledger_types.h"
#include "base/ids.h"
#include "base/json.h"
#include "memory_conn.h"
#include "platform/crypto.h"
#include "receive/rx_context.h"
#include "sandbox_test.h"
#include "transfer/transfer_state.h"
#include "wire/messages.h"
#include "wire/records.h"

namespace pelicove::testing {

inline constexpr const char* kSessionID = "session-0001";
inline constexpr const char* kDeviceID = "device-0001";

// One stream: the receiver's context and the phone's keys to open its replies.
struct MemoryStream {
  cryptoState rx;
  cryptoState phone;
  std::shared_ptr<MemoryConn> conn = std::make_shared<MemoryConn>();
  std::unique_ptr<rxContext> ctx;

  Status send(uint8_t kind, const std::string& body) { return ctx->process(kind, asBytes(body)); }
  Status send(uint8_t kind, const nlohmann::json& body) { return send(kind, body.dump()); }
  template <json::HasFields T>
  Status send(uint8_t kind, const T& body) {
    return send(kind, json::encodeCompact(body));
  }
  Status sendChunk(std::string_view fileID, int64_t offset, ByteView data);

  // Every reply sent since the last call.
  std::vector<OpenedRecord> replies();
  // Every reply sent on the stream, read or not.
  std::vector<OpenedRecord> allReplies() const;
  std::vector<nlohmann::json> allRepliesOfKind(uint8_t kind) const;
  // The only reply, as JSON; fails the test when there is not exactly one of that kind.
  nlohmann::json onlyReply(uint8_t kind);
  // The only reply, decoded as the phone decodes it.
  template <class T>
  std::optional<T> onlyReplyAs(uint8_t kind) {
    auto got = replies();
    EXPECT_EQ(got.size(), 1u);
    if (got.size() != 1 || got[0].type != kind) return std::nullopt;
    auto decoded = decodeReply<T>(got[0].payload);
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error());
    return decoded ? std::optional<T>(std::move(*decoded)) : std::nullopt;
  }
  // Forgets every reply.
  void clearReplies();

 private:
  std::vector<OpenedRecord> open(size_t from, size_t* end) const;
  size_t read_ = 0;
};

class StreamSessionTest : public SandboxTest {
 protected:
  void SetUp() override;

  std::unique_ptr<MemoryStream> stream(const std::string& sessionID = kSessionID,
                                       ReceiveMode mode = ReceiveMode::Direct);

  static std::string autoSession() { return autoSessionID(kLibraryID, kDeviceID); }
  // Trusts kDeviceID in the ledger, saving into the given folder.
  void trustDevice(const std::string& folder = "iPhone");

  std::filesystem::path transferPath(const std::string& id) { return box.transferPath(id); }
  Result<transferState> diskState(const std::string& id);
  void writeState(const transferState& t);

  static fileMeta file(const std::string& id, const std::string& name, int64_t size);
  static fileMeta streamingFile(const std::string& id, const std::string& name, int64_t size);
  static manifest manualManifest(const std::string& transferID, std::vector<fileMeta> files);

  platform::X25519PrivateKey phoneKey;
};

}  // namespace pelicove::testing
