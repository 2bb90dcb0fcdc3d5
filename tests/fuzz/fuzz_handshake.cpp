// Feeds arbitrary bytes to the stream handshakes and the record loop behind them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "base/codec.h"
#include "base/log.h"
#include "platform/data_protection.h"
#include "wire/handshake.h"

namespace pelicove {
namespace {

class MemoryConn final : public platform::Conn {
 public:
  MemoryConn(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (closed_) return fail(platform::kClosed);
    if (pos_ == size_) return fail(platform::kEndOfStream);
    size_t n = std::min(buf.size(), size_ - pos_);
    std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }
  Status writeAll(ByteView) override {
    return closed_ ? Status(fail(platform::kClosed)) : Status();
  }
  void setReadDeadline(platform::Deadline) override {}
  void setWriteDeadline(platform::Deadline) override {}
  void close() override { closed_ = true; }
  bool isClosed() const override { return closed_; }
  std::string remoteAddress() const override { return "memory"; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool closed_ = false;
};

class Discarding final : public ReceiveContext {
 public:
  Status process(uint8_t type, ByteView) override {
    return type == 27 ? Status(fail("stop")) : Status();
  }
  void pause() override {}
};

App& fuzzApp() {
  static App* a = [] {
    auto dir = std::filesystem::temp_directory_path() / "pelicove-fuzz-handshake";
    std::filesystem::create_directories(dir);
    // Connection-end lines would drown the fuzzer's own output.
    setupLogging(dir / "Logs");
    Bytes scalar(32, 0x42);
    auto key = platform::x25519FromScalar(scalar);
    Config cfg;
    auto* made = new App(cfg, dir, *key, platform::userKeyDataProtection(dir / "secret.key"));
    made->now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    };
    made->services.senderToken = [](App&,
                                    const std::shared_ptr<localSession>&) -> Result<std::string> {
      return std::string("token-1");
    };
    made->services.validateAutoPLV5Session = [](App&, const std::string&,
                                                const std::string& t) -> Status {
      return t == "auto-token" ? Status() : Status(fail("bad token"));
    };
    made->services.newRxContext = [](App&, StreamStart) -> std::unique_ptr<ReceiveContext> {
      return std::make_unique<Discarding>();
    };
    auto s = std::make_shared<localSession>();
    s->ID = "session-0001";
    made->sessions[s->ID] = s;
    made->ledger.autoLedger = std::make_unique<autoLedger>();
    made->ledger.autoLedger->LibraryID = "0123456789abcdef0123456789abcdef";
    autoDeviceRecord dev;
    dev.DeviceID = "device-0001";
    dev.SharedSecret = base64Encode(Bytes(32, 7));
    made->ledger.autoLedger->Devices[dev.DeviceID] = dev;
    return made;
  }();
  return *a;
}

}  // namespace
}  // namespace pelicove

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  App& a = fuzzApp();
  auto conn = std::make_shared<MemoryConn>(data, size);
  // The first byte picks the connection mode, so every mode rule is reached.
  static constexpr ConnMode kModes[] = {ConnMode::Direct, ConnMode::Relay, ConnMode::AutoRelay};
  const ConnMode mode = size > 0 ? kModes[data[0] % 3] : ConnMode::Direct;
  if (size > 0) conn = std::make_shared<MemoryConn>(data + 1, size - 1);
  handleStream(a, conn, mode);
  return 0;
}
