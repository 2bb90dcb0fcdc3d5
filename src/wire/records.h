// Length-prefixed records carrying AES-256-GCM envelopes, the short strings of the handshakes and
// the key schedule of a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/conn.h"
#include "platform/crypto.h"

namespace pelicove {

inline constexpr size_t kMinRecordSize = 24;
inline constexpr size_t kMaxRecordSize = 262'144;
inline constexpr size_t kMaxPayloadSize = kMaxRecordSize - 8 - 16 - 1;

inline constexpr std::string_view kLabelSenderToReceiver = "Pelicove-v5-sender-to-receiver";
inline constexpr std::string_view kLabelReceiverToSender = "Pelicove-v5-receiver-to-sender";

// Cipher state of one authenticated connection, owned by the thread that serves it.
struct cryptoState {
  std::unique_ptr<platform::Aes256Gcm> recv;  // opens records from the sender
  std::unique_ptr<platform::Aes256Gcm> send;  // seals records to the sender
  uint64_t sendSeq = 0;                       // last sequence number sent
  std::string sessionID;                      // associated data in both directions
};

struct OpenedRecord {
  uint8_t type = 0;
  Bytes payload;
};

// One length byte (1..max) and that many bytes.
Result<std::string> readShortString(platform::Conn& reader, size_t max);
Bytes hkdf32(ByteView ikm, ByteView salt, ByteView info);
Result<cryptoState> deriveCrypto(const platform::X25519PrivateKey& priv, ByteView clientPub,
                                 const std::string& sessionID, ByteView connSalt);
// The sender's mirror of deriveCrypto (for the reference sender and tests): recv opens what the
// receiver sends, send seals what the sender sends.
Result<cryptoState> deriveSenderCrypto(const platform::X25519PrivateKey& senderPriv,
                                       ByteView receiverPub, const std::string& sessionID,
                                       ByteView connSalt);
// Sequence number in the clear, then the sealed type byte and payload.
Result<Bytes> sealEnvelope(platform::Aes256Gcm& aead, std::string_view sessionID, uint64_t seq,
                           uint8_t type, ByteView payload);
Result<OpenedRecord> openEnvelope(platform::Aes256Gcm& aead, std::string_view sessionID,
                                  ByteView envelope);

// A record opened where it was read: the plaintext takes the ciphertext's place in the envelope.
// Its memory is then written by one core only, while reading and decrypting; decrypting into a
// second buffer that another core had just read cost twice the decryption itself. A reader that
// keeps these buffers from record to record neither clears nor faults in fresh memory either.
struct InPlaceRecord {
  Bytes envelope;  // as read; once opened it holds the type and payload
  uint8_t type = 0;
  ByteView payload() const;
};
Status openEnvelopeInPlace(platform::Aes256Gcm& aead, std::string_view sessionID,
                           InPlaceRecord& record);
Status writeDirectRecord(platform::Conn& writer, cryptoState& state, uint8_t type,
                         ByteView payload);
Result<Bytes> readWireEnvelope(platform::Conn& reader);
// The same into envelope, keeping its memory.
Status readWireEnvelopeInto(platform::Conn& reader, Bytes& envelope);

}  // namespace pelicove
