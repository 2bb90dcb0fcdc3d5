// Arbitrary (kind, body) records handed to the receive context, as a stream would after the
// handshake. Input: one byte choosing the mode, then records of kind, 2-byte length, body.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/ids.h"
#include "platform/data_protection.h"
#include "receive/rx_context.h"

namespace pelicove {
namespace {

class SinkConn final : public platform::Conn {
 public:
  Result<size_t> readSome(std::span<uint8_t>) override { return fail(platform::kEndOfStream); }
  Status writeAll(ByteView) override { return {}; }
  void setReadDeadline(platform::Deadline) override {}
  void setWriteDeadline(platform::Deadline) override {}
  void close() override { closed_ = true; }
  bool isClosed() const override { return closed_; }
  std::string remoteAddress() const override { return "memory"; }

 private:
  bool closed_ = false;
};

struct Target {
  std::unique_ptr<App> app;
  platform::X25519PrivateKey sender;
};

Target& target() {
  static Target* t = [] {
    auto root = std::filesystem::temp_directory_path() / "pelicove-fuzz-dispatch";
    std::filesystem::create_directories(root / "save");
    auto* made = new Target;
    auto key = platform::x25519FromScalar(Bytes(32, 0x42));
    made->sender = *platform::x25519FromScalar(Bytes(32, 0x24));
    made->app = std::make_unique<App>(Config{}, root, *key,
                                      platform::userKeyDataProtection(root / "secret.key"));
    made->app->saveDir = (root / "save").string();
    made->app->autoSaveDir = (root / "save").string();
    made->app->ledger.autoLedger = std::make_unique<autoLedger>();
    made->app->ledger.autoLedger->LibraryID = "0123456789abcdef0123456789abcdef";
    return made;
  }();
  return *t;
}

}  // namespace
}  // namespace pelicove

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  static constexpr ReceiveMode kModes[] = {ReceiveMode::Direct, ReceiveMode::Relay,
                                           ReceiveMode::AutoDirect, ReceiveMode::AutoRelay};
  Target& t = target();
  uint8_t pick = size > 0 ? data[0] : 0;
  const ReceiveMode mode = kModes[pick % 4];
  const std::string sessionID =
      isAutomatic(mode) ? autoSessionID("0123456789abcdef0123456789abcdef", "device-0001")
                        : "session-0001";
  std::array<uint8_t, 16> salt{};
  auto crypto = deriveCrypto(t.app->priv, t.sender.publicKey, sessionID, salt);
  if (!crypto) return 0;
  auto ctx = newRxContext(*t.app, sessionID, mode, *crypto, std::make_shared<SinkConn>());
  size_t pos = size > 0 ? 1 : 0;
  while (pos + 3 <= size) {
    uint8_t kind = data[pos];
    size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    auto st = ctx->process(kind, ByteView(data + pos, len));
    pos += len;
    if (!st) break;
  }
  ctx->pause();
  return 0;
}
