/*
 * Tests sealed records at three depths: key derivation and envelopes in memory, framing on a
 * loopback TCP stream, and both together. Keys derives a receiver state and a sender state from
 * the same session and salt, so that what one side's send cipher seals the other's recv cipher
 * opens. Loopback connects two sockets, where peer writes hand-built bytes and conn reads them.
 * LoopbackRecords adds derived states and turns the flow round: conn writes records and peer reads
 * them back.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "platform/conn.h"
#include "wire/records.h"

namespace pelicove {
namespace {

using namespace std::chrono_literals;

// Both ends must derive with the same salt to get the same keys. Tests that need other keys change
// one bit in a copy.
const Bytes kSalt(16, 0x5a);

// EXPECT instead of ASSERT, because ASSERT can only be used in functions that return void. After a
// failed generation the test is marked failed and goes on with an empty key.
platform::X25519PrivateKey newKey() {
  auto k = platform::x25519Generate();
  EXPECT_TRUE(k.ok());
  return k.ok() ? *k : platform::X25519PrivateKey{};
}

// A receiver and a sender that went through the same handshake.
class Keys : public ::testing::Test {
 protected:
  // Each side combines its own private key with the other's public key, which is why the two calls
  // take their arguments crosswise. A failed ASSERT returns here, so the results below are only
  // moved from when they hold a value.
  void SetUp() override {
    auto r = deriveCrypto(receiverKey, senderKey.publicKey, session, kSalt);
    auto s = deriveSenderCrypto(senderKey, receiverKey.publicKey, session, kSalt);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(s.ok()) << s.error();
    receiver = std::move(*r);
    sender = std::move(*s);
  }

  const std::string session = "session-0123456789";
  // GoogleTest builds a new fixture object for each test, so keys are never shared between tests.
  platform::X25519PrivateKey receiverKey = newKey();
  platform::X25519PrivateKey senderKey = newKey();
  cryptoState receiver;
  cryptoState sender;
};

TEST_F(Keys, EnvelopeRoundTripsWithItsLayout) {
  // One record kept across sizes that shrink and grow, as a stream's reader keeps it.
  InPlaceRecord reused;
  for (size_t size : {size_t{1000}, size_t{0}, kMaxPayloadSize, size_t{1}}) {
    Bytes payload(size);
    // The cast keeps the low byte: i = 37 gives 259, stored as 3. As 7 is odd, the pattern repeats
    // only after 256 bytes, so shifted or swapped blocks are noticed.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    // The constant's eight bytes all differ, so a wrong byte order cannot go unseen. Adding size
    // gives each round its own number, since one key must not seal two records under the same
    // number.
    const uint64_t seq = 0x0102030405060708ULL + size;
    auto env = sealEnvelope(*receiver.send, session, seq, 23, payload);
    ASSERT_TRUE(env.ok()) << size;
    // Eight bytes of clear sequence number, one type byte, the payload and a 16-byte GCM tag: 1000
    // bytes of payload make 1025, an empty payload 25. The type is encrypted along with the
    // payload.
    ASSERT_EQ(env->size(), 8 + 1 + size + 16);
    uint64_t clearSeq = 0;
    // The number is read most significant byte first.
    for (int i = 0; i < 8; ++i) clearSeq = (clearSeq << 8) | (*env)[i];
    EXPECT_EQ(clearSeq, seq);

    auto opened = openEnvelope(*sender.recv, session, *env);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->type, 23);
    EXPECT_EQ(opened->payload, payload);
    // The record still holds the previous round's state, so type and payload() must follow the new
    // envelope: after 1000 bytes, the empty payload must come out empty.
    reused.envelope.assign(env->begin(), env->end());
    ASSERT_TRUE(openEnvelopeInPlace(*sender.recv, session, reused).ok());
    EXPECT_EQ(reused.type, 23);
    EXPECT_EQ(Bytes(reused.payload().begin(), reused.payload().end()), payload);
  }
  // The limit itself was sealed in the loop above; one byte more is refused at sealing, before
  // anything could be sent.
  EXPECT_FALSE(sealEnvelope(*receiver.send, session, 1, 1, Bytes(kMaxPayloadSize + 1)).ok());
}

TEST_F(Keys, BothDirectionsInteroperateAndDiffer) {
  const Bytes payload = toBytes("{\"ok\":true}");
  // Both directions seal the same payload under sequence number 1. That is allowed only because
  // their keys differ: GCM must never see the same key and nonce twice.
  auto down = sealEnvelope(*receiver.send, session, 1, 20, payload);
  auto up = sealEnvelope(*sender.send, session, 1, 21, payload);
  ASSERT_TRUE(down.ok() && up.ok());
  auto downOpened = openEnvelope(*sender.recv, session, *down);
  auto upOpened = openEnvelope(*receiver.recv, session, *up);
  ASSERT_TRUE(downOpened.ok() && upOpened.ok());
  EXPECT_EQ(downOpened->type, 20);
  EXPECT_EQ(upOpened->type, 21);
  // Each direction has its own key: a record does not open with the other direction's cipher.
  EXPECT_FALSE(openEnvelope(*receiver.recv, session, *down).ok());
  EXPECT_FALSE(openEnvelope(*sender.recv, session, *up).ok());
  // sealEnvelope is handed a cipher and a number, not the state, so the counter stays where it
  // was. writeDirectRecord is what advances it.
  EXPECT_EQ(receiver.sendSeq, 0u);
  EXPECT_EQ(receiver.sessionID, session);
}

TEST_F(Keys, OpenRefusesTamperedShortAndForeignEnvelopes) {
  auto env = sealEnvelope(*sender.send, session, 9, 30, toBytes("chunk"));
  ASSERT_TRUE(env.ok());
  Bytes otherSeq = *env;
  // Byte 7 is the lowest byte of the clear sequence number, so 9 becomes 8. The number is not
  // encrypted, yet a change to it must still be caught.
  otherSeq[7] ^= 1;
  Bytes flipped = *env;
  // Byte 8 is the encrypted type and bytes 9 to 13 are "chunk", so this flips a bit in the
  // encrypted "n".
  flipped[12] ^= 1;

  // A well-authenticated envelope whose plaintext is empty carries no type byte.
  Bytes emptyPlain(8, 0);
  // Sequence number 1, in the last byte of the header here and in the last byte of the nonce
  // below. Sealing nothing appends just the tag, so 8 + 16 = 24 bytes pass the length check and
  // the refusal has to come from a later step.
  emptyPlain[7] = 1;
  std::array<uint8_t, 12> nonce{};
  nonce[11] = 1;
  ASSERT_TRUE(sender.send->seal(nonce, asBytes(session), ByteView{}, emptyPlain).ok());
  ASSERT_EQ(emptyPlain.size(), kMinRecordSize);

  // The whole envelope has 8 + 1 + 5 + 16 = 30 bytes. Cut to 23 it is one byte below the minimum
  // and gets the length error; the longer cases get one common error, whatever was wrong. The
  // session id is authenticated too, so the right key does not help under another id.
  struct Case {
    const char* name;
    std::string sessionID;
    Bytes envelope;
    const char* error;
  } cases[] = {
      {"other session id", "session-0123456780", *env, "authentication failed"},
      {"sequence number changed", session, otherSeq, "authentication failed"},
      {"ciphertext changed", session, flipped, "authentication failed"},
      {"23 bytes", session, Bytes(env->begin(), env->begin() + 23), "short encrypted record"},
      {"empty", session, Bytes{}, "short encrypted record"},
      {"empty plaintext", session, emptyPlain, "authentication failed"},
  };
  for (const auto& c : cases) {
    auto opened = openEnvelope(*receiver.recv, c.sessionID, c.envelope);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
    // Opened in place, a refused record leaves none of its plaintext behind.
    InPlaceRecord inPlace{c.envelope};
    auto st = openEnvelopeInPlace(*receiver.recv, c.sessionID, inPlace);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    // payload() is called after a refusal, even for envelopes of 0 and 23 bytes, so it has to
    // return a valid view there as well.
    EXPECT_EQ(asText(inPlace.payload()).find("chunk"), std::string_view::npos) << c.name;
  }
}

TEST_F(Keys, ConnectionSaltAndKeysSeparateConnections) {
  Bytes otherSalt = kSalt;
  otherSalt[15] ^= 1;
  auto r2 = deriveCrypto(receiverKey, senderKey.publicKey, session, otherSalt);
  ASSERT_TRUE(r2.ok());
  auto env = sealEnvelope(*sender.send, session, 1, 21, toBytes("manifest"));
  ASSERT_TRUE(env.ok());
  // The control: the envelope opens with the matching state, so the refusals below come from the
  // changed salt or key alone.
  EXPECT_TRUE(openEnvelope(*receiver.recv, session, *env).ok());
  EXPECT_FALSE(openEnvelope(*r2->recv, session, *env).ok());

  // A different sender key gives a different shared secret.
  auto stranger = newKey();
  auto r3 = deriveCrypto(receiverKey, stranger.publicKey, session, kSalt);
  ASSERT_TRUE(r3.ok());
  EXPECT_FALSE(openEnvelope(*r3->recv, session, *env).ok());
}

TEST(DeriveCrypto, RefusesBadSenderKeys) {
  auto priv = newKey();
  // 31 and 33 bytes lie on either side of the 32 bytes of an X25519 key. The third key has the
  // right length, so a length check alone is not enough.
  for (const Bytes& pub : {Bytes(31, 7), Bytes(33, 7), Bytes(32, 0)})
    EXPECT_FALSE(deriveCrypto(priv, pub, "session-0123456789", kSalt).ok()) << pub.size();
}

// Labels and salt layout as the sender app computes them.
TEST(DeriveCrypto, UsesFixedLabelsAndSessionSalt) {
  // The labels are input to the key derivation on both ends, so one character more or less would
  // give keys the other side does not have.
  EXPECT_EQ(kLabelSenderToReceiver.size(), 30u);
  EXPECT_EQ(kLabelReceiverToSender.size(), 30u);
  auto receiverKey = newKey();
  auto senderKey = newKey();
  auto state = deriveCrypto(receiverKey, senderKey.publicKey, "abcdefgh", kSalt);
  ASSERT_TRUE(state.ok());
  // Agreed from the sender's side, this is the same secret the receiver computes from its private
  // key and the sender's public key.
  auto shared = platform::x25519Agree(senderKey, receiverKey.publicKey);
  ASSERT_TRUE(shared.ok());
  // Session id, colon, connection salt: 8 + 1 + 16 = 25 bytes.
  Bytes salt = toBytes("abcdefgh:");
  salt.insert(salt.end(), kSalt.begin(), kSalt.end());
  auto byHand = platform::Aes256Gcm::create(hkdf32(*shared, salt, asBytes(kLabelSenderToReceiver)));
  ASSERT_TRUE(byHand.ok());
  // The derived keys are compared by use: a record sealed with the key made by hand opens only if
  // deriveCrypto arrived at the same one.
  auto env = sealEnvelope(**byHand, "abcdefgh", 5, 22, toBytes("x"));
  ASSERT_TRUE(env.ok());
  EXPECT_TRUE(openEnvelope(*state->recv, "abcdefgh", *env).ok());
}

// A connected pair of loopback sockets; every read gives up after a few seconds.
class Loopback : public ::testing::Test {
 protected:
  // A failed ASSERT in connect() returns from connect() only. The wrapper ends SetUp as well, so
  // no test runs on null connections.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect()); }

  // Tests call this again to swap in a fresh pair. Port 0 lets the system choose a free port.
  // Dialling before accept() works on one thread because the kernel completes the handshake for a
  // listening socket.
  void connect() {
    auto listener = platform::listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto client = platform::dialTcp("127.0.0.1", (*listener)->port(), 5000ms);
    ASSERT_TRUE(client.ok()) << client.error();
    auto server = (*listener)->accept();
    ASSERT_TRUE(server.ok()) << server.error();
    (*listener)->close();
    peer = *client;
    conn = *server;
    // A deadline is a point in time, not an allowance per read: all reads on this pair share the
    // five seconds, and a new connect() starts them afresh.
    conn->setDeadline(platform::SteadyClock::now() + 5s);
    peer->setDeadline(platform::SteadyClock::now() + 5s);
  }

  // Writes on the test's own thread with nobody reading yet, so the bytes must fit the socket
  // buffers. Larger data needs a writer thread.
  void send(ByteView bytes) { ASSERT_TRUE(peer->writeAll(bytes).ok()); }

  // Big-endian length: 262,144 becomes 00 04 00 00.
  static Bytes prefix(uint32_t n) {
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  }

  platform::ConnPtr peer;  // the sender's end
  platform::ConnPtr conn;  // the receiver's end
};

TEST_F(Loopback, RecordSizeIsCheckedBeforeTheBody) {
  // Two sizes below the minimum of 24, one just above the maximum of 262,144, and the largest
  // value, which would turn into -1 if taken as signed.
  for (uint32_t n : {0u, 23u, 262'145u, 0xffffffffu}) {
    ASSERT_NO_FATAL_FAILURE(connect());
    send(prefix(n));
    // No body follows: an implementation that waited for one would time out instead.
    auto env = readWireEnvelope(*conn);
    ASSERT_FALSE(env.ok()) << n;
    EXPECT_EQ(env.error(), "bad record size") << n;
  }
}

TEST_F(Loopback, RecordsOfTheLimitsAreReadWhole) {
  Bytes small(24, 0x11);
  Bytes large(262'144, 0x22);
  large.back() = 0x33;
  // Together the records exceed 256 KiB, which the socket buffers may not hold. Without a second
  // thread the write could block before the first read.
  std::thread writer([&] {
    Bytes all = prefix(24);
    all.insert(all.end(), small.begin(), small.end());
    Bytes p = prefix(262'144);
    all.insert(all.end(), p.begin(), p.end());
    all.insert(all.end(), large.begin(), large.end());
    all.push_back(0x00);  // the next record's first prefix byte must stay unread
    EXPECT_TRUE(peer->writeAll(all).ok());
  });
  auto first = readWireEnvelope(*conn);
  auto second = readWireEnvelope(*conn);
  // Join before the ASSERTs: returning with the thread still joinable would terminate the whole
  // test program.
  writer.join();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*first, small);
  EXPECT_EQ(*second, large);
  uint8_t next = 0xff;
  ASSERT_TRUE(conn->readFull({&next, 1}).ok());
  EXPECT_EQ(next, 0x00);
}

TEST_F(Loopback, StreamEndInsideARecordIsTheReadError) {
  Bytes partial = prefix(100);
  // The prefix promises 100 bytes, a valid size, but only 50 follow before the stream ends.
  partial.resize(4 + 50);
  send(partial);
  peer->close();
  auto env = readWireEnvelope(*conn);
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error(), platform::kEndOfStream);
}

TEST_F(Loopback, ShortStringLengthLimits) {
  struct Case {
    size_t length;
    size_t max;
    bool ok;
  } cases[] = {
      {0, 120, false}, {0, 255, false},  {121, 120, false},
      {1, 120, true},  {120, 120, true}, {255, 255, true},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Bytes wire = {static_cast<uint8_t>(c.length)};
    wire.insert(wire.end(), c.length, 'a');
    wire.push_back('!');  // a following byte that must not be taken
    send(wire);
    auto text = readShortString(*conn, c.max);
    if (!c.ok) {
      ASSERT_FALSE(text.ok()) << c.length << "/" << c.max;
      EXPECT_EQ(text.error(), "bad string length");
      continue;
    }
    ASSERT_TRUE(text.ok()) << c.length << "/" << c.max << ": " << text.error();
    EXPECT_EQ(*text, std::string(c.length, 'a'));
    uint8_t next = 0;
    ASSERT_TRUE(conn->readFull({&next, 1}).ok());
    EXPECT_EQ(next, '!');
  }
}

TEST_F(Loopback, ShortStringCutOffReturnsTheReadError) {
  // Length 10, then just two characters. The length is acceptable, so the error must be that of
  // the read.
  send(Bytes{10, 'a', 'b'});
  peer->close();
  auto text = readShortString(*conn, 120);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), platform::kEndOfStream);
}

class LoopbackRecords : public Loopback {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Loopback::SetUp());
    auto r = deriveCrypto(receiverKey, senderKey.publicKey, "session-abcdefgh", kSalt);
    auto s = deriveSenderCrypto(senderKey, receiverKey.publicKey, "session-abcdefgh", kSalt);
    ASSERT_TRUE(r.ok() && s.ok());
    receiver = std::move(*r);
    sender = std::move(*s);
  }

  platform::X25519PrivateKey receiverKey = newKey();
  platform::X25519PrivateKey senderKey = newKey();
  cryptoState receiver;
  cryptoState sender;
};

TEST_F(LoopbackRecords, WrittenRecordsCarrySequenceNumbersFromOne) {
  // Both records are written before anything is read; they are small enough to wait in the socket
  // buffers.
  ASSERT_TRUE(writeDirectRecord(*conn, receiver, 20, toBytes("{\"ok\":true}")).ok());
  ASSERT_TRUE(writeDirectRecord(*conn, receiver, 25, toBytes("{}")).ok());
  // The counter holds the last number used, not the next one: it starts at 0 and the first record
  // carries 1.
  EXPECT_EQ(receiver.sendSeq, 2u);
  struct Expect {
    uint64_t seq;
    uint8_t type;
    std::string payload;
  } expected[] = {{1, 20, "{\"ok\":true}"}, {2, 25, "{}"}};
  for (const auto& e : expected) {
    auto env = readWireEnvelope(*peer);
    ASSERT_TRUE(env.ok()) << env.error();
    uint64_t seq = 0;
    for (int i = 0; i < 8; ++i) seq = (seq << 8) | (*env)[i];
    EXPECT_EQ(seq, e.seq);
    auto opened = openEnvelope(*sender.recv, sender.sessionID, *env);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->type, e.type);
    EXPECT_EQ(asText(opened->payload), e.payload);
  }
}

TEST_F(LoopbackRecords, WriteErrorIsReturned) {
  // Closing the writer's own end makes the failure certain. With only the peer closed, a first
  // write could still succeed.
  conn->close();
  EXPECT_FALSE(writeDirectRecord(*conn, receiver, 20, toBytes("{}")).ok());
}

}  // namespace
}  // namespace pelicove
