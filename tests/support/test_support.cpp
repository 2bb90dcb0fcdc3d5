/*
 * Supplies both ends of a stream test: contexts that log what the receiver hands them, and a
 * sender that speaks the handshakes and records over TCP. A recording context logs a record and
 * then passes it to the forwarded context, if one is set, whose connection is wrapped so that its
 * replies are logged too. The logs are shared under the owner's mutex, so a test can wait or take
 * a snapshot while streams run. On the sender's side a handshake goes out first, then readAck
 * derives the keys that sendRecord and readRecord need.
 */
#include "test_support.h"

#include "app/part_wiring.h"
#include "memory_conn.h"

namespace pelicove::testing {

// Opens what the forwarded context writes, with the sealing key itself (GCM opens with the key
// it seals with), and records it; everything else goes to the stream's connection.
class ReplyTap final : public platform::Conn {
 public:
  ReplyTap(platform::ConnPtr inner, cryptoState* crypto, RecordingContexts& owner,
           std::shared_ptr<RecordingContexts::Seen> seen)
      : inner_(std::move(inner)), crypto_(crypto), owner_(owner), seen_(std::move(seen)) {}

  // The bytes go to the real connection first, so a write that fails there leaves nothing in the
  // log.
  Status writeAll(ByteView data) override {
    if (auto st = inner_->writeAll(data); !st) return st;
    pending_.insert(pending_.end(), data.begin(), data.end());
    // One write may hold part of an envelope or several of them, so the bytes collect in pending_
    // and only whole envelopes are opened.
    const size_t used = forEachEnvelope(pending_, [&](ByteView envelope) {
      auto rec = openEnvelope(*crypto_->send, crypto_->sessionID, envelope);
      // An envelope that does not open is left out of the log and the write still succeeds, so a
      // test sees it as a missing reply.
      if (!rec) return;
      std::lock_guard lock(owner_.mu_);
      seen_->replies.push_back(std::move(*rec));
      owner_.cv_.notify_all();
    });
    // Drops the envelopes just handled and keeps an unfinished tail for the next write to
    // complete.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return {};
  }
  Result<size_t> readSome(std::span<uint8_t> buf) override { return inner_->readSome(buf); }
  void setReadDeadline(platform::Deadline when) override { inner_->setReadDeadline(when); }
  void setWriteDeadline(platform::Deadline when) override { inner_->setWriteDeadline(when); }
  void close() override { inner_->close(); }
  bool isClosed() const override { return inner_->isClosed(); }
  bool isPlainTcp() const override { return inner_->isPlainTcp(); }
  void setStreamOptions() override { inner_->setStreamOptions(); }
  std::string remoteAddress() const override { return inner_->remoteAddress(); }

 private:
  platform::ConnPtr inner_;
  // Borrowed from the StreamStart, so it must outlive this connection.
  cryptoState* crypto_;
  RecordingContexts& owner_;
  std::shared_ptr<RecordingContexts::Seen> seen_;
  Bytes pending_;  // the serving thread's alone
};

class RecordingContext final : public ReceiveContext {
 public:
  RecordingContext(RecordingContexts& owner, std::shared_ptr<RecordingContexts::Seen> seen,
                   size_t index, std::unique_ptr<ReceiveContext> next)
      : owner_(owner), seen_(std::move(seen)), index_(index), next_(std::move(next)) {}
  // The record is logged before the refusal is decided, so a refused one still counts for
  // waitRecords. The lock ends before the hook and the forwarded context run: replies come back
  // through ReplyTap, which takes the same mutex, and holding it here would deadlock.
  Status process(uint8_t type, ByteView payload) override {
    {
      std::lock_guard lock(owner_.mu_);
      seen_->records.push_back(OpenedRecord{type, Bytes(payload.begin(), payload.end())});
      owner_.cv_.notify_all();
      if (type == owner_.refuseType) return fail("refused record type");
    }
    if (owner_.beforeProcess) owner_.beforeProcess(index_, type);
    return next_ ? next_->process(type, payload) : Status();
  }
  // The paused flag is set only after the forwarded context's own pause has returned, so once
  // waitPaused succeeds that work is done for the streams counted.
  void pause() override {
    if (owner_.beforePause) owner_.beforePause(index_);
    if (next_) next_->pause();
    std::lock_guard lock(owner_.mu_);
    seen_->paused = true;
    owner_.cv_.notify_all();
  }

 private:
  RecordingContexts& owner_;
  std::shared_ptr<RecordingContexts::Seen> seen_;
  size_t index_;
  std::unique_ptr<ReceiveContext> next_;
};

RecordingContexts::Factory RecordingContexts::realEngine() {
  return [](App& a, StreamStart start) {
    return productionStreamServices(a).newRxContext(std::move(start));
  };
}

// Builds the forwarded context before taking the lock, then publishes the log. Once waitStreams
// has counted a stream, its forwarded context therefore exists already.
std::unique_ptr<ReceiveContext> RecordingContexts::make(App& a, const StreamStart& start) {
  auto seen = std::make_shared<Seen>();
  seen->sessionID = start.sessionID;
  seen->receiveMode = start.receiveMode;
  std::unique_ptr<ReceiveContext> next;
  if (forward) {
    StreamStart tapped = start;
    tapped.conn = std::make_shared<ReplyTap>(start.conn, start.crypto, *this, seen);
    next = forward(a, std::move(tapped));
  }
  std::lock_guard lock(mu_);
  seen_.push_back(seen);
  cv_.notify_all();
  // The index is taken while the lock is still held, so it matches the stream's position in
  // snapshot() even when several streams start together.
  return std::make_unique<RecordingContext>(*this, seen, seen_.size() - 1, std::move(next));
}

// Adds up count over all streams and returns false if the sum is still below n at the timeout. Two
// records on one stream and one on another satisfy waitRecords(3). The count functions run with
// the mutex held, so they may read the log but must not lock it again.
bool RecordingContexts::waitCount(size_t n, std::chrono::milliseconds timeout,
                                  size_t (*count)(const Seen&)) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t total = 0;
    for (auto& s : seen_) total += count(*s);
    return total >= n;
  });
}

bool RecordingContexts::waitStreams(size_t n, std::chrono::milliseconds timeout) {
  return waitCount(n, timeout, [](const Seen&) -> size_t { return 1; });
}

bool RecordingContexts::waitPaused(size_t n, std::chrono::milliseconds timeout) {
  return waitCount(n, timeout, [](const Seen& s) -> size_t { return s.paused ? 1 : 0; });
}

bool RecordingContexts::waitRecords(size_t n, std::chrono::milliseconds timeout) {
  return waitCount(n, timeout, [](const Seen& s) { return s.records.size(); });
}

// Copies the logs themselves, not the shared pointers, so a test can read the result without the
// lock while streams keep adding.
std::vector<RecordingContexts::Seen> RecordingContexts::snapshot() {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (auto& s : seen_) out.push_back(*s);
  return out;
}

Result<TestSender> TestSender::connect(int port, const std::string& host) {
  auto conn = platform::dialTcp(host, port, std::chrono::seconds(5));
  if (!conn) return conn.takeError();
  auto key = platform::x25519Generate();
  if (!key) return key.takeError();
  TestSender s;
  s.conn = std::move(conn).value();
  s.key = *key;
  (void)platform::randomFill(s.salt);
  // This deadline is set once and not renewed by later calls, so a receiver that never answers
  // ends the test with an error instead of a hang. waitClosed replaces it for reads.
  s.conn->setDeadline(platform::SteadyClock::now() + std::chrono::seconds(10));
  return s;
}

// One length byte, then the text, so the string may have at most 255 bytes.
Bytes TestSender::shortString(std::string_view s) {
  Bytes out;
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The order is tag, session ID, token, public key, salt. A 12-byte session ID and an 8-byte token
// give 4 + 13 + 9 + 32 + 16 = 74 bytes.
Bytes TestSender::manualHandshake(std::string_view sessionID, std::string_view token) {
  Bytes out = toBytes("PLV5");
  auto sid = shortString(sessionID);
  auto tok = shortString(token);
  out.insert(out.end(), sid.begin(), sid.end());
  out.insert(out.end(), tok.begin(), tok.end());
  out.insert(out.end(), key.publicKey.begin(), key.publicKey.end());
  out.insert(out.end(), salt.begin(), salt.end());
  return out;
}

Bytes TestSender::trustedHandshake(std::string_view deviceID, uint64_t timestamp, ByteView secret) {
  Bytes out = toBytes("PLA6");
  auto did = shortString(deviceID);
  out.insert(out.end(), did.begin(), did.end());
  out.insert(out.end(), key.publicKey.begin(), key.publicKey.end());
  out.insert(out.end(), salt.begin(), salt.end());
  // Eight bytes, most significant first: the shift starts at 56 and ends at 0.
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(timestamp >> (8 * i)));
  std::array<uint8_t, 16> nonce{};
  (void)platform::randomFill(nonce);
  out.insert(out.end(), nonce.begin(), nonce.end());
  // The proof covers everything after the length byte framing, in handshake order.
  Bytes signedBytes = toBytes("PLA6");
  // The device ID is signed without the length byte it carries in the handshake.
  signedBytes.insert(signedBytes.end(), deviceID.begin(), deviceID.end());
  // The last 72 bytes are the public key (32), salt (16), timestamp (8) and nonce (16). This must
  // run before the proof is appended, or the offset would point at other bytes.
  signedBytes.insert(signedBytes.end(), out.end() - 72, out.end());
  auto proof = platform::hmacSha256(secret, signedBytes);
  out.insert(out.end(), proof.begin(), proof.end());
  return out;
}

Status TestSender::sendRaw(ByteView bytes) {
  return conn->writeAll(bytes);
}

// Call it after the handshake is sent and before sendRecord or readRecord, which use the keys
// stored here. The key and salt must still be those the handshake carried, or the two sides derive
// different keys.
Result<OpenedRecord> TestSender::readAck(const std::string& sessionID, ByteView receiverPublic) {
  auto derived = deriveSenderCrypto(key, receiverPublic, sessionID, salt);
  if (!derived) return derived.takeError();
  crypto = std::move(derived).value();
  auto envelope = readWireEnvelope(*conn);
  if (!envelope) return envelope.takeError();
  lastAckSeq = 0;
  // The sequence number is the first eight bytes of the envelope, most significant first; a tail
  // of 1, 2 after zeros gives 258.
  for (int i = 0; i < 8; ++i) lastAckSeq = (lastAckSeq << 8) | (*envelope)[static_cast<size_t>(i)];
  return openEnvelope(*crypto.recv, crypto.sessionID, *envelope);
}

Status TestSender::sendRecord(uint8_t type, ByteView payload) {
  return writeDirectRecord(*conn, crypto, type, payload);
}

Result<OpenedRecord> TestSender::readRecord() {
  auto envelope = readWireEnvelope(*conn);
  if (!envelope) return envelope.takeError();
  return openEnvelope(*crypto.recv, crypto.sessionID, *envelope);
}

// Reads and discards whatever is still arriving until an error comes, so no record can be read
// afterwards. The deadline is fixed at the start, so steady data does not extend the wait. End of
// stream or a reset counts as closed; a timeout gives false.
bool TestSender::waitClosed(std::chrono::milliseconds timeout) {
  conn->setReadDeadline(platform::SteadyClock::now() + timeout);
  std::array<uint8_t, 256> buf{};
  for (;;) {
    auto n = conn->readSome(buf);
    if (!n)
      return n.error() == platform::kEndOfStream || n.error().find("reset") != std::string::npos;
  }
}

}  // namespace pelicove::testing
