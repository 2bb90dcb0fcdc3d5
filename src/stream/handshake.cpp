/*
 * Takes a connection from its first four bytes to its close. The magic picks one of two
 * handshakes, which read their fields in a fixed order, check them, derive the stream's crypto
 * state and then stay inside serveAuthenticatedStream until the stream ends. A step that fails
 * simply returns without a reply, and the guard in handleStream untracks and closes the
 * connection.
 */
#include "stream/handshake.h"

#include <array>

#include "autobackup/devices.h"
#include "base/codec.h"
#include "base/ids.h"
#include "base/text.h"
#include "stream/record_loop.h"
#include "wire/connections.h"
#include "wire/modes.h"

namespace pelicove {
namespace {

constexpr size_t kMaxShortString = 120;

struct UntrackAndClose {
  StreamHost& a;
  const platform::ConnPtr& conn;
  ~UntrackAndClose() {
    untrackConn(a.conns, conn);
    conn->close();
  }
};

// Reads all four fields (session id, token, 32-byte key, 16-byte salt) before it checks any of
// them.
void serveManualStream(StreamHost& a, const platform::ConnPtr& conn, ConnMode mode) {
  auto sessionID = readShortString(*conn, kMaxShortString);
  if (!sessionID) return;
  auto token = readShortString(*conn, kMaxShortString);
  if (!token) return;
  std::array<uint8_t, 32> clientPub{};
  std::array<uint8_t, 16> salt{};
  if (!conn->readFull(clientPub) || !conn->readFull(salt)) return;

  // The form of the session id chooses the check: an automatic id needs a mode that
  // automaticReceiveMode accepts and a token that validateAutoPLV5Session accepts; any other id
  // must bring the token senderToken holds for it.
  bool automatic = isAutoSessionID(*sessionID);
  ReceiveMode receiveMode = manualReceiveMode(mode);
  if (automatic) {
    auto autoMode = automaticReceiveMode(mode);
    if (!autoMode) return;
    if (!a.services.validateAutoPLV5Session(*sessionID, *token)) return;
    receiveMode = *autoMode;
  } else {
    auto expected = a.services.senderToken(*sessionID);
    if (!expected) return;
    if (!platform::constantTimeEqual(asBytes(*expected), asBytes(*token))) return;
    a.services.markSessionPaired(*sessionID);
  }

  auto crypto = deriveCrypto(a.priv, clientPub, *sessionID, salt);
  if (!crypto) return;
  const std::string prefix = asciiLower(modeName(mode));
  serveAuthenticatedStream(a, conn, *crypto, receiveMode, automatic,
                           automatic ? a.config.autoPLV5Idle : a.config.manualIdle,
                           RecordLoopLog{prefix, prefix + " process"});
}

}  // namespace

void handleStream(StreamHost& a, const platform::ConnPtr& conn, ConnMode mode) {
  // Tracked before the first read, so that stopNetwork can close the connection while this thread
  // waits for bytes.
  trackConn(a.conns, conn);
  UntrackAndClose cleanup{a, conn};
  if (conn->isPlainTcp()) conn->setStreamOptions();
  // One fixed point in time for the whole handshake: a peer that sends a byte now and then does
  // not extend it.
  conn->setDeadline(platform::SteadyClock::now() + a.config.handshakeTimeout);

  std::array<uint8_t, 4> magic{};
  if (!conn->readFull(magic)) return;
  std::string_view m = asText(magic);
  if (m == kMagicTrusted) {
    handleAutoTrustedStream(a, conn, mode);
  } else if (m == kMagicManual) {
    serveManualStream(a, conn, mode);
  }
}

void handleAutoTrustedStream(StreamHost& a, const platform::ConnPtr& conn, ConnMode mode) {
  const auto receiveMode = automaticReceiveMode(mode);
  if (!receiveMode) return;
  auto deviceID = readShortString(*conn, kMaxShortString);
  if (!deviceID || !safeID(*deviceID)) return;
  std::array<uint8_t, 32> clientPub{};
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 8> timestamp{};
  std::array<uint8_t, 16> nonce{};
  std::array<uint8_t, 32> proof{};
  for (std::span<uint8_t> field :
       {std::span<uint8_t>(clientPub), std::span<uint8_t>(salt), std::span<uint8_t>(timestamp),
        std::span<uint8_t>(nonce), std::span<uint8_t>(proof)}) {
    if (!conn->readFull(field)) return;
  }

  uint64_t sent = 0;
  // Big-endian seconds: a field ending in 01 02 after six zero bytes gives 1 * 256 + 2 = 258.
  for (uint8_t b : timestamp) sent = (sent << 8) | b;
  auto nowSec = std::chrono::duration_cast<std::chrono::seconds>(a.now().time_since_epoch());
  int64_t now = nowSec.count();
  int64_t skew = a.config.clockSkew.count();
  // Compared without signed overflow: an absurd timestamp is simply far off.
  uint64_t diff = sent > static_cast<uint64_t>(now) ? sent - static_cast<uint64_t>(now)
                                                    : static_cast<uint64_t>(now) - sent;
  // The skew counts both ways and its limit is included: with now 1000 and a skew of 30, 970 to
  // 1030 pass.
  if (now < 0 || diff > static_cast<uint64_t>(skew)) return;

  const auto key = autoDeviceKey(a.ledger, *deviceID);
  if (!key) return;
  const std::string& libraryID = key->libraryID;
  auto secret = base64Decode(key->sharedSecret);
  if (!secret || secret->size() != 32) return;

  // The proof covers the magic, the device id and the other fields in the order they arrived, so
  // the peer must build the same bytes; a 36-character id makes 4 + 36 + 72 = 112.
  Bytes signedBytes;
  signedBytes.reserve(4 + deviceID->size() + 32 + 16 + 8 + 16);
  auto append = [&signedBytes](ByteView b) {
    signedBytes.insert(signedBytes.end(), b.begin(), b.end());
  };
  append(asBytes(kMagicTrusted));
  append(asBytes(*deviceID));
  append(clientPub);
  append(salt);
  append(timestamp);
  append(nonce);
  auto expected = platform::hmacSha256(*secret, signedBytes);
  if (!platform::constantTimeEqual(expected, proof)) return;

  // This handshake carries no session id, so it is computed from the library and the device.
  const std::string sessionID = autoSessionID(libraryID, *deviceID);
  auto crypto = deriveCrypto(a.priv, clientPub, sessionID, salt);
  if (!crypto) return;
  // The empty read prefix keeps ended connections and decrypt errors out of the log; failures in
  // processing are still logged.
  serveAuthenticatedStream(a, conn, *crypto, *receiveMode, true, a.config.trustedIdle,
                           RecordLoopLog{"", "automatic transfer process"});
}

}  // namespace pelicove
