// One stream from the phone to a receiver: reaching it (directly or by joining a relay node),
// the "PLV5" and "PLA6" handshakes, and the records after them. A reader thread collects what
// the receiver sends, so the phone can keep writing chunks while acknowledgements arrive.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "platform/tls.h"
#include "wire/records.h"

namespace pelicove::phone {

inline constexpr std::string_view kRelayJoinMagic = "PLP5";

struct Endpoint {
  std::string host;
  int port = 0;
  bool relay = false;
  std::string tlsName;  // relay only; empty: verify the host
  std::string ticket;   // relay only
  std::string describe() const;

  static Endpoint direct(std::string host, int port);
  static Endpoint viaRelay(std::string host, int port, std::string tlsName, std::string ticket);
};

struct ConnectTimeouts {
  std::chrono::milliseconds dial{5'000};
  std::chrono::milliseconds relayJoin{60'000};  // waiting for the receiver's tunnel
};

// Joins a relay node: "PLP5", the ticket's length (2 bytes, big-endian) and the ticket, then one
// byte; 1 means the receiver's tunnel is joined.
Status joinRelay(platform::Conn& conn, const std::string& ticket,
                 std::chrono::milliseconds timeout);
// relayTLS is needed for relay endpoints only.
Result<platform::ConnPtr> connectEndpoint(const Endpoint& endpoint,
                                          const platform::TlsContextPtr& relayTLS,
                                          const ConnectTimeouts& timeouts = {});

class PhoneStream {
 public:
  explicit PhoneStream(platform::ConnPtr conn);
  ~PhoneStream();
  PhoneStream(const PhoneStream&) = delete;
  PhoneStream& operator=(const PhoneStream&) = delete;

  // The handshake bytes as the phone sends them (tests send variants with sendRaw).
  Bytes manualHandshake(const std::string& sessionID, const std::string& token) const;
  Bytes trustedHandshake(const std::string& deviceID, ByteView secret, uint64_t unixSeconds) const;

  // Sends a handshake, derives the keys and reads the acknowledgement (kind 20, {"ok":true}).
  Status manual(const std::string& sessionID, const std::string& token, ByteView receiverPublic);
  Status trusted(const std::string& deviceID, const std::string& libraryID, ByteView secret,
                 ByteView receiverPublic, uint64_t unixSeconds);
  // After sendRaw of any handshake: the acknowledgement under sessionID's keys.
  Status acceptAck(const std::string& sessionID, ByteView receiverPublic,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Status send(uint8_t kind, ByteView payload);
  Status send(uint8_t kind, std::string_view payload) { return send(kind, asBytes(payload)); }
  Status sendRaw(ByteView bytes);
  // The next record; an error once the stream has ended or the time is up.
  Result<OpenedRecord> next(std::chrono::milliseconds timeout);
  // The next record of this kind. Chunk acknowledgements in between go to onChunkAck; any other
  // kind is an error.
  Result<OpenedRecord> expect(uint8_t kind, std::chrono::milliseconds timeout);
  std::function<void(ByteView payload)> onChunkAck;

  void close();
  platform::Conn& conn() { return *conn_; }
  const std::string& sessionID() const { return crypto_.sessionID; }
  const platform::X25519PrivateKey& key() const { return key_; }

 private:
  void readLoop();

  platform::ConnPtr conn_;
  platform::X25519PrivateKey key_;
  std::array<uint8_t, 16> salt_{};
  cryptoState crypto_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<OpenedRecord> queue_;
  std::string ended_;  // why the reader stopped; empty while it runs
};

}  // namespace pelicove::phone
