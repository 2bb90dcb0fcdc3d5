/*
 * Derives a connection's two AES-256-GCM keys and carries records under them on a length-prefixed
 * stream. Sending raises the sequence number, seals the type byte and payload behind it and writes
 * prefix and envelope together. Receiving checks the length and reads the envelope whole; a
 * separate call then opens it, into a new buffer or in place. The clear sequence number also
 * yields the nonce, so one key must never seal two records under the same number.
 */
#include "wire/records.h"

#include <array>

namespace pelicove {
namespace {

constexpr size_t kSeqSize = 8;

void putBigEndian64(uint8_t* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint64_t getBigEndian64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return v;
}

// The number goes big-endian into the eight bytes after four zero ones, so 258 ends in 01 02.
// Distinct numbers give distinct nonces, which GCM needs under one key.
std::array<uint8_t, platform::Aes256Gcm::kNonceSize> nonceFor(uint64_t seq) {
  std::array<uint8_t, platform::Aes256Gcm::kNonceSize> nonce{};
  putBigEndian64(nonce.data() + 4, seq);
  return nonce;
}

// Both directions use the same salt and shared secret; only the label tells the keys apart.
Result<cryptoState> deriveKeys(const platform::X25519PrivateKey& priv, ByteView peerPub,
                               const std::string& sessionID, ByteView connSalt,
                               std::string_view recvLabel, std::string_view sendLabel) {
  if (peerPub.size() != 32) return fail("peer public key must be 32 bytes");
  auto shared = platform::x25519Agree(priv, peerPub);
  if (!shared) return shared.takeError();
  // The connection's salt is mixed in, so a new one gives new keys even for the same key pairs and
  // session.
  Bytes salt(sessionID.begin(), sessionID.end());
  salt.push_back(':');
  salt.insert(salt.end(), connSalt.begin(), connSalt.end());
  Bytes recvKey = hkdf32(*shared, salt, asBytes(recvLabel));
  Bytes sendKey = hkdf32(*shared, salt, asBytes(sendLabel));
  platform::secureZero(*shared);
  auto recv = platform::Aes256Gcm::create(recvKey);
  auto send = platform::Aes256Gcm::create(sendKey);
  // Wiped before either result is checked, so the early returns below leave no key bytes in these
  // buffers.
  platform::secureZero(recvKey);
  platform::secureZero(sendKey);
  if (!recv) return recv.takeError();
  if (!send) return send.takeError();
  cryptoState state;
  state.recv = std::move(*recv);
  state.send = std::move(*send);
  state.sessionID = sessionID;
  return state;
}

}  // namespace

Result<std::string> readShortString(platform::Conn& reader, size_t max) {
  uint8_t len = 0;
  if (auto st = reader.readFull({&len, 1}); !st) return st.takeError();
  // The length is a single byte, so a max above 255 still allows no more than 255.
  if (len == 0 || len > max) return fail("bad string length");
  std::string text(len, '\0');
  if (auto st = reader.readFull({reinterpret_cast<uint8_t*>(text.data()), text.size()}); !st)
    return st.takeError();
  return text;
}

Bytes hkdf32(ByteView ikm, ByteView salt, ByteView info) {
  auto okm = platform::hkdfSha256(ikm, salt, info, 32);
  // Cannot fail for this length; an empty key is refused by the cipher anyway.
  return okm ? std::move(*okm) : Bytes{};
}

Result<cryptoState> deriveCrypto(const platform::X25519PrivateKey& priv, ByteView clientPub,
                                 const std::string& sessionID, ByteView connSalt) {
  // The label for recv comes first. deriveSenderCrypto passes the two swapped, so what one end
  // seals with send the other opens with recv.
  return deriveKeys(priv, clientPub, sessionID, connSalt, kLabelSenderToReceiver,
                    kLabelReceiverToSender);
}

Result<cryptoState> deriveSenderCrypto(const platform::X25519PrivateKey& senderPriv,
                                       ByteView receiverPub, const std::string& sessionID,
                                       ByteView connSalt) {
  return deriveKeys(senderPriv, receiverPub, sessionID, connSalt, kLabelReceiverToSender,
                    kLabelSenderToReceiver);
}

namespace {

// Appends the envelope to out, so a caller can put a length prefix in front without a copy.
Status appendEnvelope(platform::Aes256Gcm& aead, std::string_view sessionID, uint64_t seq,
                      uint8_t type, ByteView payload, Bytes& out) {
  // The peer would refuse such a record; better to fail here with a clear reason.
  if (payload.size() > kMaxPayloadSize) return fail("record payload too large");
  // out may already hold bytes: start is 4 for a direct record and 0 for sealEnvelope. A 5-byte
  // payload adds 8 + 1 + 5 + 16 = 30 bytes; the largest allowed one makes exactly kMaxRecordSize.
  const size_t start = out.size();
  out.reserve(start + kSeqSize + 1 + payload.size() + platform::Aes256Gcm::kTagSize);
  out.resize(start + kSeqSize);
  putBigEndian64(out.data() + start, seq);
  const uint8_t head[1] = {type};
  return aead.seal(nonceFor(seq), asBytes(sessionID), head, payload, out);
}

}  // namespace

Result<Bytes> sealEnvelope(platform::Aes256Gcm& aead, std::string_view sessionID, uint64_t seq,
                           uint8_t type, ByteView payload) {
  Bytes envelope;
  if (auto st = appendEnvelope(aead, sessionID, seq, type, payload, envelope); !st)
    return st.takeError();
  return envelope;
}

namespace {

Status checkEnvelopeSize(size_t size) {
  // The smallest size that passes is 25 bytes. The openers rely on this: their size subtractions
  // would wrap on shorter input, and plain.first(1) needs a byte.
  if (size < kSeqSize + platform::Aes256Gcm::kTagSize) return fail("short encrypted record");
  // An empty plaintext would carry no type byte.
  if (size == kSeqSize + platform::Aes256Gcm::kTagSize) return fail("authentication failed");
  return {};
}

}  // namespace

Result<OpenedRecord> openEnvelope(platform::Aes256Gcm& aead, std::string_view sessionID,
                                  ByteView envelope) {
  if (auto st = checkEnvelopeSize(envelope.size()); !st) return st.takeError();
  OpenedRecord record;
  // Altering the clear number changes the nonce, so the tag no longer matches; an envelope sealed
  // for another session ID fails the same way.
  if (!aead.open(nonceFor(getBigEndian64(envelope.data())), asBytes(sessionID),
                 envelope.subspan(kSeqSize), {&record.type, 1}, record.payload))
    return fail("authentication failed");
  return record;
}

// A view into envelope, valid until that buffer is resized or freed, and plaintext only after
// openEnvelopeInPlace has succeeded. A 30-byte envelope gives the 5 bytes from offset 9.
ByteView InPlaceRecord::payload() const {
  constexpr size_t kAround = kSeqSize + 1 + platform::Aes256Gcm::kTagSize;
  if (envelope.size() < kAround) return {};
  return ByteView(envelope).subspan(kSeqSize + 1, envelope.size() - kAround);
}

Status openEnvelopeInPlace(platform::Aes256Gcm& aead, std::string_view sessionID,
                           InPlaceRecord& record) {
  if (auto st = checkEnvelopeSize(record.envelope.size()); !st) return st;
  const std::span<uint8_t> sealed(record.envelope);
  // Plaintext and ciphertext start at the same offset and GCM keeps the length, so the bytes are
  // decrypted onto themselves. Only the input span includes the tag.
  const std::span<uint8_t> plain =
      sealed.subspan(kSeqSize, sealed.size() - kSeqSize - platform::Aes256Gcm::kTagSize);
  if (!aead.open(nonceFor(getBigEndian64(sealed.data())), asBytes(sessionID),
                 sealed.subspan(kSeqSize), plain.first(1), plain.subspan(1)))
    return fail("authentication failed");
  record.type = plain[0];
  return {};
}

Status writeDirectRecord(platform::Conn& writer, cryptoState& state, uint8_t type,
                         ByteView payload) {
  if (!state.send) return fail("connection has no cipher");
  // Raised before sealing, so the first record is number 1 and a failed seal or write still uses
  // its number up.
  ++state.sendSeq;
  // Prefix and envelope leave in one write: two would cost a segment each with Nagle off, and
  // with Nagle on the envelope would wait for the peer to acknowledge the prefix.
  Bytes frame(4);
  if (auto st = appendEnvelope(*state.send, state.sessionID, state.sendSeq, type, payload, frame);
      !st)
    return st;
  const auto n = static_cast<uint32_t>(frame.size() - 4);
  frame[0] = static_cast<uint8_t>(n >> 24);
  frame[1] = static_cast<uint8_t>(n >> 16);
  frame[2] = static_cast<uint8_t>(n >> 8);
  frame[3] = static_cast<uint8_t>(n);
  return writer.writeAll(frame);
}

Result<Bytes> readWireEnvelope(platform::Conn& reader) {
  Bytes envelope;
  if (auto st = readWireEnvelopeInto(reader, envelope); !st) return st.takeError();
  return envelope;
}

Status readWireEnvelopeInto(platform::Conn& reader, Bytes& envelope) {
  std::array<uint8_t, 4> prefix{};
  if (auto st = reader.readFull(prefix); !st) return st;
  const uint32_t n = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                     (uint32_t{prefix[2]} << 8) | uint32_t{prefix[3]};
  // Checked before the resize, so a bad prefix cannot make the buffer grow past 256 KiB.
  if (n < kMinRecordSize || n > kMaxRecordSize) return fail("bad record size");
  envelope.resize(n);
  return reader.readFull(envelope);
}

}  // namespace pelicove
