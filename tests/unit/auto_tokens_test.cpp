/*
 * Checks the values a phone and the service must both derive from a shared 32-byte secret, and the
 * session check that rests on them. The first test needs no ledger: it pins two known results and
 * the error text for malformed input. The fixture then registers device-01 with that same secret
 * and builds session ids and tokens to match, so a refused case can be put down to the one
 * property it changes. Session ids carry the library id of the loaded ledger, which is why it is
 * read only after registration.
 */
#include "autobackup/auto_tokens.h"

#include <gtest/gtest.h>

#include <string>

#include "autobackup/devices.h"
#include "base/codec.h"
#include "ledger_fixture.h"

namespace pelicove::testing {
namespace {

constexpr const char* kNonce = "00112233445566778899aabbccddeeff";

// Values computed apart from this code, so the format the phone and the service share is pinned.
TEST(AutoTokens, KnownAnswersAndRefusals) {
  // The expected texts below hold for exactly these inputs; another secret, session id, time or
  // nonce needs newly computed ones.
  const std::string secret = base64Encode(Bytes(32, 7));
  auto token = autoPLV5SenderToken(secret, "auto:0123456789abcdef0123456789abcdef:device-01",
                                   1'700'000'000, kNonce);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "0nuSnvM0lGGvLYL+IjoAvHDjKzjuZDDvS3QSMSgqWWI=");
  auto relay = autoRelayAuthToken(secret);
  ASSERT_TRUE(relay.ok());
  EXPECT_EQ(*relay, "81xR9b0vTj7hgviANeNhuedoc06DXgClSux7haBCtSM=");

  struct Case {
    const char* name;
    std::string secret;
    int64_t timestamp;
    std::string nonce;
    const char* error;
  };
  // Lengths are tried one below and one above the accepted 32, for secret bytes as for nonce
  // characters. A bad secret and a bad time or nonce give different error texts.
  const Case cases[] = {
      {"secret of 31 bytes", base64Encode(Bytes(31, 7)), 1, kNonce,
       "invalid automatic transfer secret"},
      {"secret of 33 bytes", base64Encode(Bytes(33, 7)), 1, kNonce,
       "invalid automatic transfer secret"},
      {"secret not Base64", "not base64!", 1, kNonce, "invalid automatic transfer secret"},
      {"time 0", secret, 0, kNonce, "invalid automatic transfer token"},
      {"negative time", secret, -5, kNonce, "invalid automatic transfer token"},
      {"nonce of 31", secret, 1, std::string(31, 'a'), "invalid automatic transfer token"},
      {"nonce of 33", secret, 1, std::string(33, 'a'), "invalid automatic transfer token"},
      {"nonce not hex", secret, 1, std::string(31, 'a') + "g", "invalid automatic transfer token"},
      {"upper-case nonce", secret, 1, std::string(32, 'A'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = autoPLV5SenderToken(c.secret, "auto:lib:device-01", c.timestamp, c.nonce);
    // A null error marks the row that must succeed: upper-case hex digits are accepted in a nonce.
    if (!c.error) {
      EXPECT_TRUE(r.ok());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(autoRelayAuthToken(base64Encode(Bytes(33, 7))).error(),
            "invalid automatic transfer secret");
}

class AutoSessionTest : public LedgerFixture {
 protected:
  void SetUp() override {
    // The option is set before the base SetUp runs, so that the base class finds it when it builds
    // the ledger.
    options.ledger = SandboxLedger::Loaded;
    LedgerFixture::SetUp();
    // The secret is the one token() uses; if the two differed, even the valid case would be
    // refused.
    ASSERT_TRUE(registerAutoDevice(a->ledger, a->folders, a->now, "device-01", "Phone",
                                   base64Encode(Bytes(32, 7)))
                    .OK);
    std::lock_guard lock(a->ledger.autoMu);
    library = a->ledger.autoLedger->LibraryID;
  }

  std::string session(const std::string& device = "device-01") {
    return "auto:" + library + ":" + device;
  }
  // Joins four parts with dots: "v1", the time, the nonce and the value. Standard Base64 has no
  // dot, so the value cannot add a part.
  std::string token(const std::string& sessionID, int64_t timestamp,
                    const std::string& nonce = kNonce) {
    // A nonce the computation refuses leaves the value empty, as a careless phone might send it.
    auto value = autoPLV5SenderToken(base64Encode(Bytes(32, 7)), sessionID, timestamp, nonce);
    return "v1." + std::to_string(timestamp) + "." + nonce + "." + (value ? *value : "");
  }

  std::string library;
};

TEST_F(AutoSessionTest, OnlyATimelyTokenOfATrustedDeviceOpensAnAutomaticSession) {
  const int64_t now = kLedgerNow;
  const std::string good = token(session(), now);
  std::string offByOne = good;
  // The last character is the "=" padding, so the one before it is changed. Choosing 'B' when it
  // is already 'A' makes sure the text differs.
  offByOne[offByOne.size() - 2] = offByOne[offByOne.size() - 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string sessionID;
    std::string token;
    bool accepted;
  };
  // The time window includes its ends: 300 s either way passes, 301 s fails. Rows with a bad
  // device id or another library carry a token computed for that very session id, so the value
  // itself is not what is wrong. The times 0 and -1 are written by hand because
  // autoPLV5SenderToken gives no value for them.
  const Case cases[] = {
      {"valid", session(), good, true},
      {"300 s behind", session(), token(session(), now - 300), true},
      {"300 s ahead", session(), token(session(), now + 300), true},
      {"301 s behind", session(), token(session(), now - 301), false},
      {"301 s ahead", session(), token(session(), now + 301), false},
      {"time 0", session(), "v1.0." + std::string(kNonce) + ".x", false},
      {"negative time", session(), "v1.-1." + std::string(kNonce) + ".x", false},
      {"time not a number", session(), "v1.1e9." + std::string(kNonce) + ".x", false},
      {"empty library id", "auto::device-01", good, false},
      {"no second colon", "auto:" + library, good, false},
      {"device id of 7", session("device1"), token(session("device1"), now), false},
      {"device id with a colon", session("dev:ice-01"), token(session("dev:ice-01"), now), false},
      {"another library", "auto:another:device-01", token("auto:another:device-01", now), false},
      {"unknown device", session("device-02"), token(session("device-02"), now), false},
      {"three parts", session(), good.substr(good.find('.') + 1), false},
      {"five parts", session(), good + ".x", false},
      {"V1", session(), "V" + good.substr(1), false},
      {"nonce of 31", session(), token(session(), now, std::string(31, 'a')), false},
      {"value off by one character", session(), offByOne, false},
      {"value of another length", session(), good.substr(0, good.size() - 1), false},
      {"empty token", session(), "", false},
      {"a manual session id", "session-0001", good, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validateAutoPLV5Session(a->ledger, a->life, a->now, c.sessionID, c.token).ok(),
              c.accepted);
  }

  // Refused while shutting down and while automatic transfers wait for a fresh pairing.
  a->life.setAutoResumeBlocked(true);
  EXPECT_FALSE(validateAutoPLV5Session(a->ledger, a->life, a->now, session(), good).ok());
  // The same token is accepted again once the block is lifted, which shows that the block alone
  // caused the refusal and that a token used before still passes.
  a->life.setAutoResumeBlocked(false);
  EXPECT_TRUE(validateAutoPLV5Session(a->ledger, a->life, a->now, session(), good).ok());
  // Shutting down comes last, since nothing in this test takes it back.
  a->life.markShuttingDown();
  EXPECT_FALSE(validateAutoPLV5Session(a->ledger, a->life, a->now, session(), good).ok());
}

// The phone's token is well formed and timely here; only the secret stored for the device has a
// wrong length, 31 or 33 bytes instead of 32.
TEST_F(AutoSessionTest, ASecretOfAnotherLengthFailsEveryToken) {
  for (size_t size : {31u, 33u}) {
    SCOPED_TRACE(size);
    {
      // The inner block gives up autoMu before the validation below works on the same ledger.
      std::lock_guard lock(a->ledger.autoMu);
      a->ledger.autoLedger->Devices.at("device-01").SharedSecret = base64Encode(Bytes(size, 7));
    }
    EXPECT_FALSE(
        validateAutoPLV5Session(a->ledger, a->life, a->now, session(), token(session(), kLedgerNow))
            .ok());
  }
}

}  // namespace
}  // namespace pelicove::testing
