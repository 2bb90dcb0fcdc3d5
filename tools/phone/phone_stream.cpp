/*
 * Opens a connection to the receiver, directly or through a relay, and turns it into a stream of
 * encrypted records. A stream starts with one of two plain handshakes, manual or trusted; both end
 * in acceptAck, which derives the keys, checks the first encrypted reply and starts a reader
 * thread. From then on that thread alone reads from the connection and fills a queue guarded by
 * mu_, while callers write with send and take replies with next or expect.
 */
#include "phone/phone_stream.h"

#include <algorithm>

#include "base/ids.h"
#include "phone/auto_tokens.h"
#include "wire/messages.h"

namespace pelicove::phone {
namespace {

using platform::SteadyClock;

// The length goes into one byte, so s may have at most 255 bytes. "abc" becomes 3 followed by its
// three letters.
void appendShortString(Bytes& out, std::string_view s) {
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::string Endpoint::describe() const {
  // An IPv6 address has colons of its own, so brackets set off the port: "::1" with port 443 gives
  // "[::1]:443".
  std::string where = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return (relay ? "relay " : "direct ") + where + ":" + std::to_string(port);
}

Endpoint Endpoint::direct(std::string host, int port) {
  Endpoint e;
  e.host = std::move(host);
  e.port = port;
  return e;
}

Endpoint Endpoint::viaRelay(std::string host, int port, std::string tlsName, std::string ticket) {
  Endpoint e = direct(std::move(host), port);
  e.relay = true;
  e.tlsName = std::move(tlsName);
  e.ticket = std::move(ticket);
  return e;
}

Status joinRelay(platform::Conn& conn, const std::string& ticket,
                 std::chrono::milliseconds timeout) {
  if (ticket.empty() || ticket.size() > 4096) return fail("bad relay ticket");
  // Sized up front: GCC's -O3 overflow check misreads growing a short vector here.
  Bytes head(6 + ticket.size());
  std::copy(kRelayJoinMagic.begin(), kRelayJoinMagic.end(), head.begin());
  // The ticket length is sent high byte first: 300 becomes 1 and 44. The limit of 4096 above fits
  // well within two bytes.
  head[4] = static_cast<uint8_t>(ticket.size() >> 8);
  head[5] = static_cast<uint8_t>(ticket.size());
  std::copy(ticket.begin(), ticket.end(), head.begin() + 6);
  conn.setWriteDeadline(SteadyClock::now() + std::chrono::seconds(10));
  if (auto st = conn.writeAll(head); !st) return st;
  conn.setReadDeadline(SteadyClock::now() + timeout);
  uint8_t answer = 0;
  if (auto st = conn.readFull({&answer, 1}); !st) return fail("relay join: " + st.error());
  // The stream goes on using this connection, so deadlines meant for the join must not cut off
  // later reads and writes.
  conn.setDeadline(std::nullopt);
  if (answer != 1) return fail("relay refused the phone (answer " + std::to_string(answer) + ")");
  return {};
}

Result<platform::ConnPtr> connectEndpoint(const Endpoint& e,
                                          const platform::TlsContextPtr& relayTLS,
                                          const ConnectTimeouts& timeouts) {
  // A direct connection is plain TCP; its protection comes from the record encryption set up by
  // the stream's handshake. Only the relay path adds TLS.
  if (!e.relay) return platform::dialTcp(e.host, e.port, timeouts.dial);
  if (!relayTLS) return fail("no TLS context for the relay");
  auto conn = platform::dialTls(e.host, e.port, e.tlsName, relayTLS, timeouts.dial);
  if (!conn) return conn.takeError();
  if (auto st = joinRelay(**conn, e.ticket, timeouts.relayJoin); !st) {
    (*conn)->close();
    return st.takeError();
  }
  return conn;
}

PhoneStream::PhoneStream(platform::ConnPtr conn) : conn_(std::move(conn)) {
  auto key = platform::x25519Generate();
  if (key) key_ = *key;
  (void)platform::randomFill(salt_);
}

PhoneStream::~PhoneStream() {
  close();
}

// Closing the connection first makes a blocked read in the reader thread return; joining first
// could wait forever. The destructor may call this again, as joinable is false after the join. It
// must not run on the reader thread, which would be joining itself.
void PhoneStream::close() {
  conn_->close();
  if (reader_.joinable()) reader_.join();
}

Bytes PhoneStream::manualHandshake(const std::string& sessionID, const std::string& token) const {
  Bytes out = toBytes("PLV5");
  appendShortString(out, sessionID);
  appendShortString(out, token);
  out.insert(out.end(), key_.publicKey.begin(), key_.publicKey.end());
  out.insert(out.end(), salt_.begin(), salt_.end());
  return out;
}

Bytes PhoneStream::trustedHandshake(const std::string& deviceID, ByteView secret,
                                    uint64_t unixSeconds) const {
  Bytes out = toBytes("PLA6");
  appendShortString(out, deviceID);
  Bytes fields(key_.publicKey.begin(), key_.publicKey.end());
  fields.insert(fields.end(), salt_.begin(), salt_.end());
  // Eight bytes, highest first: 1000 ends in 3 and 232 after six zeros.
  for (int i = 7; i >= 0; --i) fields.push_back(static_cast<uint8_t>(unixSeconds >> (8 * i)));
  std::array<uint8_t, 16> random{};
  (void)platform::randomFill(random);
  fields.insert(fields.end(), random.begin(), random.end());
  // The proof covers the magic, the device id and every field after it, without framing. Sized
  // up front: GCC's overflow check misreads growing a four-byte vector.
  Bytes proved(4 + deviceID.size() + fields.size());
  std::copy_n("PLA6", 4, proved.begin());
  std::copy(deviceID.begin(), deviceID.end(), proved.begin() + 4);
  std::copy(fields.begin(), fields.end(),
            proved.begin() + 4 + static_cast<std::ptrdiff_t>(deviceID.size()));
  auto proof = platform::hmacSha256(secret, proved);
  out.insert(out.end(), fields.begin(), fields.end());
  out.insert(out.end(), proof.begin(), proof.end());
  return out;
}

Status PhoneStream::manual(const std::string& sessionID, const std::string& token,
                           ByteView receiverPublic) {
  if (auto st = sendRaw(manualHandshake(sessionID, token)); !st) return st;
  return acceptAck(sessionID, receiverPublic);
}

Status PhoneStream::trusted(const std::string& deviceID, const std::string& libraryID,
                            ByteView secret, ByteView receiverPublic, uint64_t unixSeconds) {
  if (auto st = sendRaw(trustedHandshake(deviceID, secret, unixSeconds)); !st) return st;
  // The session id is not sent. The receiver has to arrive at the same one from the library and
  // device ids, or the keys will not match.
  return acceptAck(autoSessionID(libraryID, deviceID), receiverPublic);
}

// The keys are derived before the first read because the acknowledgement is already an encrypted
// record. Opening it shows that both sides hold the same keys.
Status PhoneStream::acceptAck(const std::string& sessionID, ByteView receiverPublic,
                              std::chrono::milliseconds timeout) {
  auto derived = deriveSenderCrypto(key_, receiverPublic, sessionID, salt_);
  if (!derived) return derived.takeError();
  crypto_ = std::move(*derived);
  conn_->setReadDeadline(SteadyClock::now() + timeout);
  auto envelope = readWireEnvelope(*conn_);
  if (!envelope) {
    if (envelope.error() == platform::kEndOfStream)
      return fail("handshake refused: the receiver closed the stream");
    return fail("handshake: " + envelope.error());
  }
  auto ack = openEnvelope(*crypto_.recv, crypto_.sessionID, *envelope);
  if (!ack) return fail("handshake: " + ack.error());
  if (ack->type != kKindHandshakeReply) return fail("handshake: unexpected record kind");
  auto ok = decodeReply<okReply>(ack->payload);
  if (!ok || !ok->OK) return fail("handshake: the acknowledgement is not {\"ok\":true}");
  conn_->setReadDeadline(std::nullopt);
  // Started last, since until here this thread reads the connection and uses crypto_.recv itself.
  // The read deadline is cleared before it, so an idle stream does not end the loop.
  reader_ = std::thread([this] { readLoop(); });
  return {};
}

// Reading and decrypting happen outside the lock, so callers can take queued records meanwhile.
// The first failure, be it in reading or in opening a record, sets ended_ and finishes the thread.
void PhoneStream::readLoop() {
  for (;;) {
    auto envelope = readWireEnvelope(*conn_);
    Result<OpenedRecord> record = envelope
                                      ? openEnvelope(*crypto_.recv, crypto_.sessionID, *envelope)
                                      : Result<OpenedRecord>(envelope.takeError());
    std::lock_guard lock(mu_);
    if (!record) {
      ended_ = record.error() == platform::kEndOfStream ? "the receiver ended the stream"
                                                        : "stream ended: " + record.error();
      cv_.notify_all();
      return;
    }
    queue_.push_back(std::move(*record));
    cv_.notify_all();
  }
}

Status PhoneStream::send(uint8_t kind, ByteView payload) {
  if (crypto_.send == nullptr) return fail("no handshake yet");
  return writeDirectRecord(*conn_, crypto_, kind, payload);
}

Status PhoneStream::sendRaw(ByteView bytes) {
  return conn_->writeAll(bytes);
}

Result<OpenedRecord> PhoneStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty() || !ended_.empty(); }))
    return fail("no reply from the receiver in time");
  // The queue is looked at before ended_, so records that arrived before the stream ended are
  // still handed out. After that, each call returns the same reason.
  if (queue_.empty()) return fail(ended_);
  OpenedRecord r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

// One deadline covers the whole wait: with 60 seconds, a chunk acknowledgement after 20 leaves 40.
// Such acknowledgements go to onChunkAck on the caller's thread, unless they are the kind asked
// for. Another kind is an error, and that record is already off the queue.
Result<OpenedRecord> PhoneStream::expect(uint8_t kind, std::chrono::milliseconds timeout) {
  auto until = SteadyClock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
    auto r = next(std::max(left, std::chrono::milliseconds(0)));
    if (!r) return r;
    if (r->type == kind) return r;
    if (r->type == kKindChunkAck) {
      if (onChunkAck) onChunkAck(r->payload);
      continue;
    }
    return fail("unexpected record kind " + std::to_string(r->type) + " while waiting for " +
                std::to_string(kind));
  }
}

}  // namespace pelicove::phone
