/*
 * Drives the receiver's stream handshake and record reading from the sender's side of a
 * connection, using what the stream fixture provides. A test sends a manual handshake (session ID
 * and token) or a trusted one (device ID, time and shared secret), then expects either an
 * acknowledgement or a closed stream. Accepted records reach the fixture's `contexts`, whose waits
 * let the test thread catch up with the serving thread before it takes a snapshot. The status
 * board is also shared with the receiver's threads, so it is read under its mutex. A device has to
 * be trusted before its handshake is sent, and options have to be set before the fixture starts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/ids.h"
#include "stream/handshake.h"
#include "stream_fixture.h"

namespace pelicove::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using HandshakeTest = StreamFixture;

TEST_F(HandshakeTest, ManualStreamIsAcknowledgedWithSequenceOneAndFeedsTheContext) {
  auto s = pairedStream();
  EXPECT_EQ(s.lastAckSeq, 1u);
  ASSERT_TRUE(s.sendRecord(30, asBytes(R"({"state":"preparing"})")).ok());
  ASSERT_TRUE(contexts.waitRecords(1, seconds(5)));
  auto seen = contexts.snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sessionID, kSessionID);
  EXPECT_EQ(seen[0].receiveMode, ReceiveMode::Direct);
  EXPECT_EQ(seen[0].records[0].type, 30);
  EXPECT_EQ(paired.load(), 1);
  {
    // The inner block gives the lock back before the stream is closed, so the test does not hold
    // the board while the receiver winds the stream down.
    std::lock_guard lock(a->board.mu);
    EXPECT_EQ(a->board.status, "iPhone connected");
    EXPECT_EQ(a->board.statusKind, "good");
  }
  s.conn->close();
  EXPECT_TRUE(contexts.waitPaused(1, seconds(5)));
}

TEST_F(HandshakeTest, AcknowledgementIsTheCompactOkObject) {
  auto s = connect();
  ASSERT_TRUE(s.sendRaw(s.manualHandshake(kSessionID, kSenderToken)).ok());
  // The acknowledgement is read with the same session ID that went into the handshake and with the
  // receiver's public key.
  auto ack = s.readAck(kSessionID, a->priv.publicKey);
  ASSERT_TRUE(ack.ok()) << ack.error();
  EXPECT_EQ(ack->type, 20);
  EXPECT_EQ(asText(ack->payload), R"({"ok":true})");
}

// Each row spoils one part of a good handshake. The receiver must close without creating a context
// or counting a pairing, which is checked once after the loop for the rows together.
TEST_F(HandshakeTest, RefusedManualHandshakesCloseWithoutReply) {
  struct Case {
    const char* name;
    std::string sessionID;
    std::string token;
    std::string magic = "PLV5";
  };
  const Case cases[] = {
      {"unknown session", "session-9999", kSenderToken},
      {"wrong token", kSessionID, "token-2"},
      {"session id of 121 bytes", std::string(121, 's'), kSenderToken},
      {"empty session id", "", kSenderToken},
      {"empty token", kSessionID, ""},
      {"unknown magic", kSessionID, kSenderToken, "PLV4"},
      {"automatic session with a bad token", "auto:lib:dev", "wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connect();
    Bytes hs = s.manualHandshake(c.sessionID, c.token);
    // The handshake is built first and only its leading four bytes are replaced, so the "PLV4" row
    // differs from a good handshake in its magic alone. The other rows write "PLV5".
    std::copy(c.magic.begin(), c.magic.end(), hs.begin());
    (void)s.sendRaw(hs);
    EXPECT_TRUE(s.waitClosed(seconds(5)));
  }
  EXPECT_TRUE(contexts.snapshot().empty());
  EXPECT_EQ(paired.load(), 0);
}

// The "auto:" session ID travels in the manual handshake form, yet the context must be AutoDirect,
// and the board shows the backup wording instead of the plain "iPhone connected".
TEST_F(HandshakeTest, AutomaticManualFormStreamGetsAutoDirectMode) {
  auto s = connect();
  ASSERT_TRUE(s.sendRaw(s.manualHandshake("auto:lib:device-01", "auto-token")).ok());
  auto ack = s.readAck("auto:lib:device-01", a->priv.publicKey);
  ASSERT_TRUE(ack.ok()) << ack.error();
  ASSERT_TRUE(s.sendRecord(64, asBytes("{}")).ok());
  ASSERT_TRUE(contexts.waitRecords(1, seconds(5)));
  EXPECT_EQ(contexts.snapshot()[0].receiveMode, ReceiveMode::AutoDirect);
  std::lock_guard lock(a->board.mu);
  EXPECT_EQ(a->board.status, "iPhone Backup connected");
  EXPECT_EQ(a->board.statusKind, "good");
}

// Every block pairs a stream of its own, because a refused record ends the stream it came on.
TEST_F(HandshakeTest, RecordSizeLimits) {
  // 262,144 is the largest record: a payload of 262,119 bytes after sequence, type and tag.
  {
    auto s = pairedStream();
    // The sizes add up as 8 bytes of sequence number, 1 of type, 262,119 of payload and 16 of tag,
    // which is 262,144.
    Bytes payload(kMaxPayloadSize, 0x5a);
    ASSERT_TRUE(s.sendRecord(24, payload).ok());
    ASSERT_TRUE(contexts.waitRecords(1, seconds(5)));
    EXPECT_EQ(contexts.snapshot()[0].records[0].payload.size(), kMaxPayloadSize);
  }
  // One byte more is refused from the prefix alone, before any body byte arrives.
  {
    auto s = pairedStream();
    // The prefix is big-endian: 0x00040001 is 262,145. Nothing follows it, so a receiver that
    // waited for the body first would not close here.
    ASSERT_TRUE(s.sendRaw(Bytes{0x00, 0x04, 0x00, 0x01}).ok());
    EXPECT_TRUE(s.waitClosed(seconds(5)));
  }
  // 24 bytes pass the size check but an empty plaintext does not open.
  {
    auto s = pairedStream();
    std::array<uint8_t, 12> nonce{};
    // The 12-byte nonce holds the sequence number big-endian at its end, so a last byte of 1
    // matches the number written into the record below.
    nonce[11] = 1;
    Bytes sealed;
    ASSERT_TRUE(s.crypto.send->seal(nonce, asBytes(kSessionID), {}, sealed).ok());
    // Sealing an empty plaintext yields the 16-byte tag and nothing else.
    ASSERT_EQ(sealed.size(), 16u);
    // Length prefix 24, sequence number 1, then the tag alone.
    Bytes record(28, 0);
    // Bytes 0 to 3 are the prefix, 4 to 11 the sequence number and 12 to 27 the tag. The prefix
    // counts what follows it, 8 + 16 = 24, and index 11 is the low byte of the sequence number.
    record[3] = 24;
    record[11] = 1;
    std::copy(sealed.begin(), sealed.end(), record.begin() + 12);
    ASSERT_TRUE(s.sendRaw(record).ok());
    EXPECT_TRUE(s.waitClosed(seconds(5)));
  }
  // One pause is expected for each of the three streams. The log is read only after that, so that
  // their endings have been handled.
  ASSERT_TRUE(contexts.waitPaused(3, seconds(5)));
  std::string log = logText();
  EXPECT_NE(log.find("direct connection ended: bad record size"), std::string::npos) << log;
  EXPECT_NE(log.find("direct decrypt: authentication failed"), std::string::npos) << log;
}

TEST_F(HandshakeTest, ProcessingErrorEndsTheStreamAndIsLogged) {
  // Set before the stream exists, so the serving thread cannot meet the record before the refusal
  // is in place.
  contexts.refuseType = 99;
  auto s = pairedStream();
  ASSERT_TRUE(s.sendRecord(99, asBytes("{}")).ok());
  EXPECT_TRUE(s.waitClosed(seconds(5)));
  ASSERT_TRUE(contexts.waitPaused(1, seconds(5)));
  EXPECT_NE(logText().find("direct process: refused record type"), std::string::npos);
}

TEST_F(HandshakeTest, TrustedDeviceIds) {
  struct Case {
    std::string deviceID;
    bool accepted;
  };
  // Lengths from 8 to 100 are accepted, with 7 and 101 just outside. A dot or a non-ASCII letter
  // is refused even when the length fits.
  const Case cases[] = {
      {std::string(7, 'd'), false},  {std::string(8, 'd'), true},
      {std::string(100, 'd'), true}, {std::string(101, 'd'), false},
      {"device.0001", false},        {"device-\xc3\xa9t\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceID);
    // Even the malformed IDs are entered as trusted, so a refusal comes from the form of the ID
    // and not from the device being unknown.
    Bytes secret = trustDevice(c.deviceID);
    auto s = connect();
    ASSERT_TRUE(s.sendRaw(s.trustedHandshake(c.deviceID, kPinnedNow, secret)).ok());
    std::string sessionID = autoSessionID(kLibraryID, c.deviceID);
    if (c.accepted) {
      auto ack = s.readAck(sessionID, a->priv.publicKey);
      ASSERT_TRUE(ack.ok()) << ack.error();
      EXPECT_EQ(ack->type, 20);
    } else {
      EXPECT_TRUE(s.waitClosed(seconds(5)));
    }
  }
}

TEST_F(HandshakeTest, TrustedTimestampWindowAndProof) {
  Bytes secret = trustDevice("device-0001");
  struct Case {
    const char* name;
    int64_t offset;
    bool rightSecret;
    bool accepted;
  };
  // The window includes both ends: 300 seconds either way is accepted and 301 is not. The last row
  // has the right time but the wrong secret.
  const Case cases[] = {
      {"300 s old", -300, true, true},  {"301 s old", -301, true, false},
      {"300 s ahead", 300, true, true}, {"301 s ahead", 301, true, false},
      {"wrong proof", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connect();
    Bytes key = c.rightSecret ? secret : Bytes(32, 8);
    // The offset is added as a signed number and the sum converted afterwards, so negative offsets
    // move the time back.
    ASSERT_TRUE(s.sendRaw(s.trustedHandshake("device-0001",
                                             static_cast<uint64_t>(kPinnedNow + c.offset), key))
                    .ok());
    if (c.accepted) {
      auto ack = s.readAck(autoSessionID(kLibraryID, "device-0001"), a->priv.publicKey);
      EXPECT_TRUE(ack.ok());
    } else {
      EXPECT_TRUE(s.waitClosed(seconds(5)));
    }
  }
}

TEST_F(HandshakeTest, TrustedStreamRecordsReachAnAutoDirectContext) {
  Bytes secret = trustDevice("device-0001");
  auto s = connect();
  ASSERT_TRUE(s.sendRaw(s.trustedHandshake("device-0001", kPinnedNow, secret)).ok());
  ASSERT_TRUE(s.readAck(autoSessionID(kLibraryID, "device-0001"), a->priv.publicKey).ok());
  ASSERT_TRUE(s.sendRecord(66, asBytes(R"({"keys":[]})")).ok());
  ASSERT_TRUE(contexts.waitRecords(1, seconds(5)));
  auto seen = contexts.snapshot();
  EXPECT_EQ(seen[0].receiveMode, ReceiveMode::AutoDirect);
  EXPECT_EQ(seen[0].sessionID, autoSessionID(kLibraryID, "device-0001"));
}

TEST_F(HandshakeTest, UnknownTrustedDeviceIsRefused) {
  auto s = connect();
  // No trustDevice call comes first, so the receiver has no secret for this ID, however well
  // formed the handshake is.
  ASSERT_TRUE(s.sendRaw(s.trustedHandshake("device-0002", kPinnedNow, Bytes(32, 7))).ok());
  EXPECT_TRUE(s.waitClosed(seconds(5)));
}

TEST_F(HandshakeTest, SilentPeerIsDroppedAtTheHandshakeDeadline) {
  auto s = connect();
  // Only the magic is sent, so the receiver is left waiting for the rest of the handshake.
  ASSERT_TRUE(s.sendRaw(asBytes("PLV5")).ok());
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.waitClosed(seconds(10)));
  // The lower bound shows that the deadline ended the stream and not an immediate refusal. The
  // clock starts after the connect, so the measured time can be a little shorter than the
  // receiver's own.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(1500));
}

// Lengthens the handshake timeout to 30 seconds so that unfinished handshakes keep their slots for
// the whole test. The option is set before the base SetUp, which uses it.
class AcceptLimitTest : public StreamFixture {
 protected:
  void SetUp() override {
    options.configure = [](Config& cfg) { cfg.handshakeTimeout = seconds(30); };
    StreamFixture::SetUp();
  }
};

TEST_F(AcceptLimitTest, NinthListenerStreamIsClosedAtOnce) {
  std::vector<TestSender> holders;
  for (int i = 0; i < 8; ++i) {
    // The vector keeps the senders alive, and with them their connections. Two bytes of the magic
    // leave each handshake unfinished.
    holders.push_back(connect());
    ASSERT_TRUE(holders.back().sendRaw(asBytes("PL")).ok());
  }
  // All eight slots are taken once every holder is tracked by its serving thread.
  for (int tries = 0; tries < 200; ++tries) {
    std::lock_guard lock(a->conns.mu);
    if (a->conns.activeConns.size() == 8) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  auto ninth = connect();
  // Ten seconds is well below the 30-second handshake timeout, so a close within it comes from the
  // limit and not from the deadline.
  EXPECT_TRUE(ninth.waitClosed(seconds(10)));
  // Closing the holders ends their handshakes now, so teardown need not wait for the long timeout.
  for (auto& h : holders) h.conn->close();
}

}  // namespace
}  // namespace pelicove::testing
