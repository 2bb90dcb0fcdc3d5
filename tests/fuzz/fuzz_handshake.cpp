// Feeds arbitrary bytes to the stream handshakes and the record loop behind them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/app.h"
#include "base/codec.h"
#include "memory_conn.h"
#include "sandbox.h"
#include "stream/handshake.h"

namespace pelicove {
namespace {

class Discarding final : public ReceiveContext {
 public:
  Status process(uint8_t type, ByteView) override {
    return type == 27 ? Status(fail("stop")) : Status();
  }
  void pause() override {}
};

App& fuzzApp() {
  static std::unique_ptr<testing::Sandbox> box = [] {
    // Connection-end lines would drown the fuzzer's own output, so they go to the log.
    testing::SandboxOptions o;
    o.ledger = testing::SandboxLedger::Empty;
    o.log = true;
    o.deviceKeyFill = 0x42;
    auto made = testing::makeSandbox(o);
    App& a = *made->app;
    a.stream.services.senderToken = [&a](const std::string& id) -> Result<std::string> {
      if (!findSession(a.sessions, id)) return fail("session not paired");
      return std::string("token-1");
    };
    a.stream.services.validateAutoPLV5Session = [](const std::string&,
                                                   const std::string& t) -> Status {
      return t == "auto-token" ? Status() : Status(fail("bad token"));
    };
    a.stream.services.newRxContext = [](StreamStart) -> std::unique_ptr<ReceiveContext> {
      return std::make_unique<Discarding>();
    };
    auto s = std::make_shared<localSession>();
    s->ID = "session-0001";
    a.sessions.sessions[s->ID] = s;
    autoDeviceRecord dev;
    dev.DeviceID = "device-0001";
    dev.SharedSecret = base64Encode(Bytes(32, 7));
    a.ledger.autoLedger->Devices[dev.DeviceID] = dev;
    return made;
  }();
  return *box->app;
}

}  // namespace
}  // namespace pelicove

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  App& a = fuzzApp();
  // The first byte picks the connection mode, so every mode rule is reached.
  static constexpr ConnMode kModes[] = {ConnMode::Direct, ConnMode::Relay, ConnMode::AutoRelay};
  const ConnMode mode = size > 0 ? kModes[data[0] % 3] : ConnMode::Direct;
  auto conn = std::make_shared<testing::MemoryConn>();
  if (size > 0) conn->serve(ByteView(data + 1, size - 1));
  handleStream(a.stream, conn, mode);
  return 0;
}
