// The real receive context behind real handshakes on loopback: which kinds each connection mode
// may send, decode failures, the critical-update refusal and the replies the context seals.
#include <gtest/gtest.h>

#include <thread>

#include "app/part_wiring.h"
#include "autobackup/auto_messages.h"
#include "base/codec.h"
#include "base/ids.h"
#include "receive/rx_context.h"
#include "stream/handshake.h"
#include "stream_fixture.h"

namespace pelicove::testing {
namespace {

using std::chrono::seconds;

// Automatic modes handshake under this id, derived from the library and device ids, where the
// others use kSessionID.
const std::string kAutoSessionID = autoSessionID(kLibraryID, kDeviceID);

// Runs the production receive context inside the fixture's app. Tests open a stream in a chosen
// mode, send raw records, then check either the next reply or the reason logged when the stream
// ended.
class DispatchTest : public StreamFixture {
 protected:
  void installServices() override {
    a->stream.services.newRxContext = productionStreamServices(*a).newRxContext;
    // Stream and reception each have their own hook for the update block. Both read the same flag
    // at call time, so a test can flip it while a stream is open.
    a->stream.services.updateBlocksNewTransfers = [this] { return blocked.load(); };
    a->reception.newTransfersBlocked = [this] { return blocked.load(); };
  }

  void TearDown() override {
    // Closing comes first because the threads sit in handleStream on these connections, and join
    // could otherwise wait forever. The base teardown comes last, as those threads use the app.
    for (auto& c : relayConns) c->close();
    for (auto& t : relayThreads) t.join();
    StreamFixture::TearDown();
  }

  // A stream past its acknowledgement whose receive context was told mode. Relay modes are
  // served as the relay loops hand their connections over.
  TestSender open(ReceiveMode mode) {
    bool automatic = isAutomatic(mode);
    std::string sessionID = automatic ? kAutoSessionID : kSessionID;
    std::string token = automatic ? "auto-token" : kSenderToken;
    TestSender s;
    if (isRelayed(mode)) {
      const ConnMode conn = automatic ? ConnMode::AutoRelay : ConnMode::Relay;
      if (!relayListener) {
        auto l = platform::listenTcp("127.0.0.1", 0);
        EXPECT_TRUE(l.ok());
        relayListener = *l;
      }
      // Dialling before accepting works on one thread because the listening socket's backlog
      // completes the connection.
      auto dialed = TestSender::connect(relayListener->port());
      EXPECT_TRUE(dialed.ok());
      s = std::move(dialed).value();
      auto served = relayListener->accept();
      EXPECT_TRUE(served.ok());
      relayConns.push_back(*served);
      // The connection is captured by value, so the thread holds its own handle and does not
      // depend on relayConns, which may reallocate as more streams open.
      relayThreads.emplace_back(
          [this, served = *served, conn] { handleStream(a->stream, served, conn); });
    } else {
      s = connect();
    }
    EXPECT_TRUE(s.sendRaw(s.manualHandshake(sessionID, token)).ok());
    auto ack = s.readAck(sessionID, a->priv.publicKey);
    EXPECT_TRUE(ack.ok()) << (ack.ok() ? "" : ack.error());
    return s;
  }

  Result<OpenedRecord> next(TestSender& s) {
    // A receiver that stays silent fails the read after five seconds instead of hanging the test.
    s.conn->setReadDeadline(platform::SteadyClock::now() + seconds(5));
    return s.readRecord();
  }

  // Why the receiver ended the stream, from its log line; empty when it did not end it.
  std::string endReason(TestSender& s) {
    if (!s.waitClosed(std::chrono::milliseconds(5000))) return "";
    std::string log = logText();
    // Searching from the end finds the latest stream's reason, since earlier streams in the same
    // test leave their lines in the log. The 9 added below is the length of "process: ", so
    // "process: bad manifest" yields "bad manifest". If no newline follows, substr stops at the
    // end of the log.
    auto at = log.rfind("process: ");
    if (at == std::string::npos) return "";
    at += 9;
    return log.substr(at, log.find('\n', at) - at);
  }

  // Atomic because the test thread writes it while stream threads may read it through the hooks.
  std::atomic<bool> blocked{false};
  platform::ListenerPtr relayListener;
  std::vector<platform::ConnPtr> relayConns;
  std::vector<std::thread> relayThreads;
};

// No reply is read after the unknown kinds. Had one been sent, the first status check would read
// it in place of kind 31 and fail.
TEST_F(DispatchTest, UnknownKindsAreSkippedAndSenderStatusIsAlwaysAnswered) {
  auto s = open(ReceiveMode::Direct);
  // Kind 22 carries a well-formed resume plan and 255 carries bytes that are not valid UTF-8:
  // neither a good body nor a bad one changes the outcome.
  for (auto [kind, body] : {std::pair<uint8_t, std::string>{40, "{}"},
                            {22, json::encodeCompact(resumePlan{"transfer-01", {}})},
                            {0, ""},
                            {255, "\xff\xfe"}}) {
    ASSERT_TRUE(s.sendRecord(kind, asBytes(body)).ok());
  }
  const std::string preparing =
      json::encodeCompact(senderStatusMessage{"transfer-01", "preparing", 3});
  // Unknown states, a missing state and null all get the same answer. Only a body that fails to
  // decode ends the stream, as MalformedBodiesEndTheStream checks for kind 30.
  for (const std::string& body :
       {preparing, std::string(R"({"state":"FAILED"})"),
        std::string(R"({"state":"something new"})"), std::string("{}"), std::string("null")}) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(s.sendRecord(30, asBytes(body)).ok());
    auto r = next(s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->type, 31);
    EXPECT_EQ(asText(r->payload), R"({"ok":true})");
  }
}

// Checks the mode rule for each automatic kind: 60 passes only over Direct, 62 everywhere but
// Relay, and 64 and 66 only in the two automatic modes.
TEST_F(DispatchTest, AutomaticKindsFollowTheConnectionMode) {
  trustDevice(kDeviceID);
  const std::string secret = base64Encode(Bytes(32, 9));
  const std::string reg = json::encodeCompact(autoRegister{kDeviceID, "iPhone", secret});
  const std::string baseline =
      json::encodeCompact(autoBaselineChunk{kDeviceID, kLibraryID, true, {}, true});
  const std::string query = json::encodeCompact(autoBaselineQuery{kDeviceID, kLibraryID, 0, 10});
  const std::string status =
      json::encodeCompact(autoStatusQuery{kDeviceID, kLibraryID, {}, 0, false});
  const std::map<uint8_t, std::string> refusal = {
      {60, "automatic transfer can only be enabled over Direct"},
      {62, "automatic transfer baseline requires trusted connection"},
      {64, "automatic transfer baseline query requires trusted connection"},
      {66, "automatic transfer status query requires trusted connection"},
  };
  struct Case {
    ReceiveMode mode;
    uint8_t kind;
    std::string body;
    bool refused;
  };
  // The kind 64 case with a body that is not JSON expects the mode refusal, which shows that the
  // mode is tested before the body is decoded.
  const Case cases[] = {
      {ReceiveMode::Relay, 60, reg, true},
      {ReceiveMode::AutoDirect, 60, reg, true},
      {ReceiveMode::AutoRelay, 60, reg, true},
      {ReceiveMode::Direct, 60, reg, false},
      {ReceiveMode::Relay, 62, baseline, true},
      {ReceiveMode::Direct, 62, baseline, false},
      {ReceiveMode::AutoDirect, 62, baseline, false},
      {ReceiveMode::AutoRelay, 62, baseline, false},
      {ReceiveMode::Direct, 64, query, true},
      {ReceiveMode::Relay, 64, query, true},
      {ReceiveMode::Direct, 64, "not json at all", true},
      {ReceiveMode::AutoDirect, 64, query, false},
      {ReceiveMode::AutoRelay, 64, query, false},
      {ReceiveMode::Direct, 66, status, true},
      {ReceiveMode::Relay, 66, status, true},
      {ReceiveMode::AutoDirect, 66, status, false},
      {ReceiveMode::AutoRelay, 66, status, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(modeName(c.mode)) + " kind " + std::to_string(c.kind));
    // Each case needs its own stream, because a refusal ends the one it was sent on.
    auto s = open(c.mode);
    ASSERT_TRUE(s.sendRecord(c.kind, asBytes(c.body)).ok());
    if (c.refused) {
      EXPECT_EQ(endReason(s), refusal.at(c.kind));
      continue;
    }
    // Past the mode test the handler decides: it answers, or ends the stream for its own reason.
    if (auto r = next(s); r.ok()) {
      // A reply's kind is one above its request's, so 60 is answered with 61 and 66 with 67.
      EXPECT_EQ(r->type, c.kind + 1);
    } else {
      std::string reason = endReason(s);
      // An empty reason would mean neither an answer nor a logged end, which is a failure too.
      EXPECT_FALSE(reason.empty());
      EXPECT_NE(reason, refusal.at(c.kind));
    }
  }
}

TEST_F(DispatchTest, MalformedBodiesEndTheStream) {
  struct Case {
    uint8_t kind;
    std::string body;
    std::string reason;
  };
  // Values are not coerced: a number as an id, an offset of "0" in quotes and a count of 1.5 each
  // fail to decode, as do an empty body, a cut-off object and an array in place of an object.
  const Case cases[] = {
      {21, R"({"transferId":7,"files":[]})", "bad manifest"},
      {21, R"({"transferId":"transfer-01","files":{}})", "bad manifest"},
      {21, "", "bad manifest"},
      {23, R"({"transferId":"transfer-01","id":"file-0001","offset":"0"})", "bad file begin"},
      {25, "[]", "bad file finish"},
      {30, R"({"state":)", "bad sender status"},
      {30, R"({"state":"preparing","fileCount":1.5})", "bad sender status"},
      // Cancel and pause control decode leniently: the handler refuses the empty id.
      {27, "not json", "invalid cancel transfer id"},
      {27, R"({"transferId":["transfer-01"]})", "invalid cancel transfer id"},
      {32, "not json", "invalid pause transfer id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.body);
    auto s = open(ReceiveMode::Direct);
    ASSERT_TRUE(s.sendRecord(c.kind, asBytes(c.body)).ok());
    EXPECT_EQ(endReason(s), c.reason);
  }
}

TEST_F(DispatchTest, CriticalUpdateRefusesTheManifestBeforeItIsDecoded) {
  auto s = open(ReceiveMode::Direct);
  // Set only after open, so the handshake runs unblocked and the refusal comes from the manifest.
  // Had decoding come first, this body would have given "bad manifest".
  blocked = true;
  ASSERT_TRUE(s.sendRecord(21, asBytes("not json")).ok());
  EXPECT_EQ(endReason(s), "critical update required");
  blocked = false;
}

// Builds the context directly on a loopback pair, without handleStream, so the test holds both
// ends' keys and can open what was sealed.
TEST_F(DispatchTest, RepliesAreSealedInSequenceOnTheContextsKeys) {
  auto l = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(l.ok());
  auto client = platform::dialTcp("127.0.0.1", (*l)->port(), seconds(5));
  auto server = (*l)->accept();
  ASSERT_TRUE(client.ok() && server.ok());
  auto senderKey = platform::x25519Generate();
  ASSERT_TRUE(senderKey.ok());
  std::array<uint8_t, 16> salt{1, 2, 3};
  // Each side combines its own private key with the other's public key. Session id and salt must
  // match on both sides, or the sender could not open the envelopes.
  auto crypto = deriveCrypto(a->priv, senderKey->publicKey, kSessionID, salt);
  auto sender = deriveSenderCrypto(*senderKey, a->priv.publicKey, kSessionID, salt);
  ASSERT_TRUE(crypto.ok() && sender.ok());

  auto ctx = newRxContext(a->reception, kSessionID, ReceiveMode::Direct, *crypto, *server);
  ASSERT_TRUE(ctx->reply(29, std::string_view(R"({"offset":1})")).ok());
  receipt r{"file-0001", "IMG (1).JPG", 3, "", false, "size mismatch 3/4"};
  ASSERT_TRUE(ctx->sendReceipt(r).ok());
  // The counter rises before it is used: after two replies it stands at 2, and the envelopes carry
  // 1 and 2.
  EXPECT_EQ(crypto->sendSeq, 2u);

  (*client)->setReadDeadline(platform::SteadyClock::now() + seconds(5));
  struct Want {
    uint64_t seq;
    uint8_t type;
    std::string body;
  };
  // Bodies are compared as exact text, which pins field order and shows that an empty sha256 is
  // written out, not left out.
  const Want wants[] = {
      {1, 29, R"({"offset":1})"},
      {2, 26,
       R"({"id":"file-0001","name":"IMG (1).JPG","bytes":3,"sha256":"","ok":false,"error":"size mismatch 3/4"})"},
  };
  for (const auto& w : wants) {
    auto envelope = readWireEnvelope(**client);
    ASSERT_TRUE(envelope.ok()) << envelope.error();
    uint64_t seq = 0;
    // The envelope opens with its sequence number as eight bytes, highest first, so seven zeros
    // and a 2 read as 2.
    for (size_t i = 0; i < 8; ++i) seq = (seq << 8) | (*envelope)[i];
    EXPECT_EQ(seq, w.seq);
    auto opened = openEnvelope(*sender->recv, kSessionID, *envelope);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->type, w.type);
    EXPECT_EQ(asText(opened->payload), w.body);
  }
}

}  // namespace
}  // namespace pelicove::testing
