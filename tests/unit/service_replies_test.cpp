// Decoding of the pairing service's replies, as the service may word them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "service/service_client.h"

namespace pelicove {
namespace {

TEST(ServiceReplies, SessionCreateReply) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // Keys match in any letter case. Versions 5 and 6 pass, while 4 and a missing version do not.
  // The refused rows leave out the token and sometimes the QR address, but that is not what fails
  // them: the next test's reply has neither and is accepted.
  const Case cases[] = {
      {"field names as given",
       R"({"ID":"s-000001","QRURL":"u","ReceiverToken":"t","ProtocolVersion":5})", true},
      {"all lower case", R"({"id":"s-000001","qrurl":"u","receivertoken":"t","protocolversion":5})",
       true},
      {"lower camel case",
       R"({"id":"s-000001","qrUrl":"u","receiverToken":"t","protocolVersion":6})", true},
      {"version 4", R"({"id":"s-000001","qrUrl":"u","protocolVersion":4})", false},
      {"version missing", R"({"id":"s-000001","qrUrl":"u"})", false},
      {"empty id", R"({"id":"","qrUrl":"u","protocolVersion":5})", false},
      {"version as text", R"({"id":"s-000001","protocolVersion":"5"})", false},
      {"version not an integer", R"({"id":"s-000001","protocolVersion":5.5})", false},
      {"bad time", R"({"id":"s-000001","protocolVersion":5,"pairExpiresAt":"tomorrow"})", false},
      {"relays not a list", R"({"id":"s-000001","protocolVersion":5,"relays":{}})", false},
      {"null", "null", false},
      {"array", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeSessionCreateReply(c.json);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    // Each accepted row carries the same three values, so one set of checks shows that every
    // spelling reaches the same fields.
    if (r.ok()) {
      EXPECT_EQ(r->ID, "s-000001");
      EXPECT_EQ(r->QRURL, "u");
      EXPECT_EQ(r->ReceiverToken, "t");
    }
  }
}

TEST(ServiceReplies, SessionCreateKeepsRelaysAndTimesAsSent) {
  auto r = decodeSessionCreateReply(
      R"({"id":"s-000001","protocolVersion":5,"receiverRelayTicket":"tk",)"
      R"("pairExpiresAt":"2030-05-01T10:00:00+02:00","resumeExpiresAt":"2030-05-02T10:00:00.5Z",)"
      R"("relays":[{"nodeId":"n1","host":"::1","port":443,"region":"eu","tlsServerName":"r.example"},)"
      R"(null,{"HOST":"r2.example","Port":8443}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->ReceiverRelayTicket, "tk");
  // The offset is kept as sent, not converted to UTC, and the half second below survives as ".5".
  EXPECT_EQ(formatRFC3339(r->PairExpiresAt), "2030-05-01T10:00:00+02:00");
  EXPECT_EQ(formatRFC3339(r->ResumeExpiresAt), "2030-05-02T10:00:00.5Z");
  // The null entry still counts as a relay, with empty fields, so the entry after it keeps index
  // 2.
  ASSERT_EQ(r->Relays.size(), 3u);
  EXPECT_EQ(r->Relays[0].NodeID, "n1");
  EXPECT_EQ(r->Relays[0].Host, "::1");
  EXPECT_EQ(r->Relays[0].Port, 443);
  EXPECT_EQ(r->Relays[0].Region, "eu");
  EXPECT_EQ(r->Relays[0].TLSServerName, "r.example");
  EXPECT_EQ(r->Relays[1].Host, "");
  EXPECT_EQ(r->Relays[2].Host, "r2.example");
  EXPECT_EQ(r->Relays[2].Port, 8443);
}

// Every relay costs a thread and a connection: a reply naming thousands keeps its first eight,
// in order, whichever call it answers.
TEST(ServiceReplies, RelayListsKeepTheirFirstEight) {
  // One relay, exactly the limit, one above it, and far more than it.
  for (size_t named : {size_t{1}, kMaxRelaysPerReply, kMaxRelaysPerReply + 1, size_t{10'000}}) {
    SCOPED_TRACE(named);
    std::string relays = "[";
    for (size_t i = 0; i < named; ++i) {
      // Numbered names, n0, n1 and so on, let the check below tell the first entries from later
      // ones.
      relays += (i == 0 ? "" : ",") + std::string(R"({"nodeId":"n)") + std::to_string(i) +
                R"(","host":"127.0.0.1","port":443})";
    }
    relays += "]";
    auto created = decodeSessionCreateReply(R"({"id":"s-000001","protocolVersion":5,"relays":)" +
                                            relays + "}");
    auto registered = decodeReceiverRegisterReply(R"({"relays":)" + relays + "}");
    auto polled = decodeAutoRelayPollReply(R"({"id":"auto-0001","receiverRelayTicket":"t",)"
                                           R"("relays":)" +
                                           relays + "}");
    ASSERT_TRUE(created.ok() && registered.ok() && polled.ok());
    // All three decoders get the same list and must cut it alike, without refusing the reply.
    for (const auto* list : {&created->Relays, &registered->Relays, &polled->Relays}) {
      // With 9 named, min(9, 8) leaves n0 to n7; with 1 named, the list stays as it is.
      ASSERT_EQ(list->size(), std::min(named, kMaxRelaysPerReply));
      for (size_t i = 0; i < list->size(); ++i)
        EXPECT_EQ((*list)[i].NodeID, "n" + std::to_string(i));
    }
  }
}

TEST(ServiceReplies, AutoRelayPollReply) {
  const std::string relay = R"([{"nodeId":"n","host":"r.example","port":1}])";
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // Unlike the session reply, this one may omit the version, but a version of the wrong type still
  // spoils it. "auto-01" has 7 characters and is too short, while the 9 of "auto-0001" are enough.
  // A ticket that is left out counts as empty, and missing relays count as none.
  const Case cases[] = {
      {"usable",
       R"({"id":"auto-0001","protocolVersion":5,"relays":)" + relay +
           R"(,"receiverRelayTicket":"t"})",
       true},
      {"version not used",
       R"({"id":"auto-0001","relays":)" + relay + R"(,"receiverRelayTicket":"t"})", true},
      {"id of 7 characters",
       R"({"id":"auto-01","relays":)" + relay + R"(,"receiverRelayTicket":"t"})", false},
      {"id with a colon",
       R"({"id":"auto:0001","relays":)" + relay + R"(,"receiverRelayTicket":"t"})", false},
      {"no relays", R"({"id":"auto-0001","relays":[],"receiverRelayTicket":"t"})", false},
      {"relays missing", R"({"id":"auto-0001","receiverRelayTicket":"t"})", false},
      {"empty ticket", R"({"id":"auto-0001","relays":)" + relay + "}", false},
      {"version as text",
       R"({"id":"auto-0001","protocolVersion":"5","relays":)" + relay +
           R"(,"receiverRelayTicket":"t"})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeAutoRelayPollReply(c.json).ok(), c.ok);
  }
}

TEST(ServiceReplies, UpdatePolicyReadsTheFirstValueOnly) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // Whatever follows the first complete value is ignored, even if it is not JSON. A first value
  // that is itself cut short is an error, though its version had already arrived whole.
  const Case cases[] = {
      {"whole policy",
       R"({"platform":"Windows","latestVersion":"v0.7.0","minimumVersion":"0.6.0",)"
       R"("level":"critical","mandatory":true,"updateURL":"https://x/download"})",
       true},
      {"bytes after the value", R"({"LatestVersion":"v0.7.0","Mandatory":true} trailing {)", true},
      {"value cut short", R"({"latestVersion":"v0.7.0","mand)", false},
      {"wrong type", R"({"mandatory":"yes"})", false},
      {"not an object", R"("policy")", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = decodeUpdatePolicy(c.body);
    // ASSERT, because a wrong result makes the rest of the test pointless; the decoder's error is
    // printed when a reply was refused unexpectedly.
    ASSERT_EQ(p.ok(), c.ok) << (p.ok() ? "" : p.error());
    if (p.ok()) {
      EXPECT_EQ(p->LatestVersion, "v0.7.0");
      EXPECT_TRUE(p->Mandatory);
    }
  }
  // This reply has neither a latest version nor a mandatory flag, and it is still accepted: the
  // fields are optional.
  auto p =
      decodeUpdatePolicy(R"({"platform":"Windows","minimumVersion":"0.6.0","level":"critical",)"
                         R"("updateURL":"https://x/download"})");
  ASSERT_TRUE(p.ok());
  // Values arrive as sent; normalising them is the update policy's business.
  EXPECT_EQ(p->Platform, "Windows");
  // No "v" is added to the version, and the platform above keeps its capital letter.
  EXPECT_EQ(p->MinimumVersion, "0.6.0");
  EXPECT_EQ(p->Level, "critical");
  EXPECT_EQ(p->UpdateURL, "https://x/download");
}

TEST(ServiceReplies, EmptyCandidateListIsAnEmptyArray) {
  // The whole text is compared, so key order counts too. An empty list must be written as [] and
  // not as null, and the missing key as an empty string rather than left out.
  EXPECT_EQ(encodeSessionCreate(makeSessionCreate({}, {}, "Windows PC")),
            R"({"receiverPublicKey":"","candidates":[],"receiverName":"Windows PC"})");
}

}  // namespace
}  // namespace pelicove
