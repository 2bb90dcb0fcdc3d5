// Arbitrary (kind, body) records handed to the receive context, as a stream would after the
// handshake. Input: one byte choosing the mode, then records of kind, 2-byte length, body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/ids.h"
#include "memory_conn.h"
#include "receive/rx_context.h"
#include "sandbox.h"

namespace pelicove {
namespace {

struct Target {
  std::unique_ptr<testing::Sandbox> box;
  platform::X25519PrivateKey sender;
};

// Built on the first call and kept for the life of the process, so state that one input leaves in
// the App is still there for the next.
Target& target() {
  static Target t = [] {
    Target made;
    testing::SandboxOptions o;
    o.ledger = testing::SandboxLedger::Empty;
    o.deviceKeyFill = 0x42;
    made.box = testing::makeSandbox(o);
    made.sender = *platform::x25519FromScalar(Bytes(32, 0x24));
    return made;
  }();
  return t;
}

}  // namespace
}  // namespace pelicove

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  static constexpr ReceiveMode kModes[] = {ReceiveMode::Direct, ReceiveMode::Relay,
                                           ReceiveMode::AutoDirect, ReceiveMode::AutoRelay};
  Target& t = target();
  uint8_t pick = size > 0 ? data[0] : 0;
  // The divisor must match the number of entries in kModes: a first byte of 6 gives 6 % 4 = 2,
  // AutoDirect.
  const ReceiveMode mode = kModes[pick % 4];
  const std::string sessionID =
      isAutomatic(mode) ? autoSessionID("0123456789abcdef0123456789abcdef", "device-0001")
                        : "session-0001";
  std::array<uint8_t, 16> salt{};
  App& a = *t.box->app;
  auto crypto = deriveCrypto(a.priv, t.sender.publicKey, sessionID, salt);
  if (!crypto) return 0;
  auto ctx =
      newRxContext(a.reception, sessionID, mode, *crypto, std::make_shared<testing::MemoryConn>());
  size_t pos = size > 0 ? 1 : 0;
  // Fewer than three bytes left cannot hold a kind and a length, so they are ignored.
  while (pos + 3 <= size) {
    uint8_t kind = data[pos];
    // High byte first: 0x01 0x02 is 258.
    size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    // A length past the end is cut to what remains, 500 with 20 bytes left becoming 20, so the
    // view stays inside the input.
    if (len > size - pos) len = size - pos;
    auto st = ctx->process(kind, ByteView(data + pos, len));
    pos += len;
    // The first record refused ends the stream; pause() still runs.
    if (!st) break;
  }
  ctx->pause();
  return 0;
}
