// The development pairing service: every call the receiver makes, answered with the statuses and
// members the receiver relies on, over TLS that only the service's own CA vouches for.
#include <gtest/gtest.h>

#include <atomic>

#include "base/codec.h"
#include "base/ids.h"
#include "common/https_client.h"
#include "common/pairing_uri.h"
#include "devkit_harness.h"
#include "phone/qr_decode.h"
#include "platform/tls.h"
#include "service/service_client.h"

namespace pelicove::testing {
namespace {

class DevServiceTest : public DevkitTest {
 protected:
  // The bearer is the bare token, and empty means none. A failed request fails the test and
  // returns an empty response, so the status checks after it fail too instead of crashing.
  tools::HttpsResponse call(const std::string& method, const std::string& path,
                            const std::string& body = "", const std::string& bearer = "") {
    auto r = tools::httpsJson(method, service->baseURL() + path, body, service->caFile(), bearer);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : tools::HttpsResponse{};
  }

  static std::string sessionBody(const std::string& name = "Test PC") {
    // 32 bytes is the key length the service accepts; the refusal test shows 31 being turned down.
    Bytes key(32, 5);
    json::OrderedJson body;
    body["receiverPublicKey"] = base64Encode(key);
    body["candidates"] = json::OrderedJson::array(
        {{{"host", "192.168.1.20"}, {"port", 45873}, {"kind", "tcp-local"}}});
    body["receiverName"] = name;
    return json::encodeCompact(body);
  }

  // Yields an empty object when the reply cannot be used, because value() throws on anything that
  // is not an object.
  json::Json create() {
    auto r = call("POST", "/api/v5/session", sessionBody());
    EXPECT_EQ(r.status, 201) << r.body;
    auto j = json::parse(r.body);
    return j && j->is_object() ? *j : json::Json::object();
  }

  // The receiver's own client, trusting the service's CA as PELICOVE_CA_FILE makes it.
  platform::HttpsClient receiverClient() { return platform::HttpsClient(15s, service->caFile()); }

  // Takes the link from the service's state, which spares most tests the QR image. An unknown
  // session gives "", which does not parse as a link.
  std::string pairingLink(const std::string& sessionID) {
    auto info = service->state().session(sessionID);
    return info ? info->pairingURI : "";
  }

  // Pairing and lookup take the same body, so only the last part of the path differs.
  tools::HttpsResponse phoneCall(const std::string& route, const std::string& session,
                                 const std::string& code) {
    return call("POST", "/api/dev/phone/" + route,
                json::encodeCompact({{"session", session}, {"code", code}, {"phoneName", "P"}}));
  }
};

TEST_F(DevServiceTest, SessionCreationAnswers201WithTheMembersTheReceiverReads) {
  // Taken before the request, so the lifetimes measured below include the time the call took. The
  // margin of 5 seconds absorbs that.
  auto before = std::chrono::system_clock::now();
  auto j = create();
  EXPECT_TRUE(safeID(j.value("id", "")));
  EXPECT_EQ(j.value("protocolVersion", 0), 5);
  EXPECT_FALSE(j.value("receiverToken", "").empty());
  EXPECT_FALSE(j.value("receiverRelayTicket", "").empty());
  ASSERT_TRUE(j["relays"].is_array());
  ASSERT_EQ(j["relays"].size(), 1u);
  EXPECT_EQ(j["relays"][0].value("host", ""), "127.0.0.1");
  EXPECT_EQ(j["relays"][0].value("port", 0), service->relayPort());
  EXPECT_FALSE(j["relays"][0].value("nodeId", "").empty());

  auto pairBy = parseRFC3339(j.value("pairExpiresAt", ""));
  auto resumeBy = parseRFC3339(j.value("resumeExpiresAt", ""));
  ASSERT_TRUE(pairBy.ok());
  ASSERT_TRUE(resumeBy.ok());
  auto seconds = [&](const Time& t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.toSystem() - before).count();
  };
  EXPECT_NEAR(seconds(*pairBy), 600, 5);
  // Seven days are 604,800 seconds, against ten minutes for pairing: a paired transfer can be
  // resumed long after the code has run out.
  EXPECT_NEAR(seconds(*resumeBy), 7 * 24 * 3600, 5);

  // The receiver's own call and decoder accept it.
  auto outcome = requestSession(receiverClient(), service->baseURL(),
                                makeSessionCreate(Bytes(32, 5), {}, "Test PC"));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_EQ(outcome->status, 201) << outcome->refusal;
  ASSERT_TRUE(outcome->session);
  // The relay's host is an address, so the name to check its certificate against is given
  // separately.
  EXPECT_EQ(outcome->session->Relays.at(0).TLSServerName, "localhost");

  // The QR image is fetched without headers and carries the link to this session.
  std::string qrURL = j.value("qrUrl", "");
  // A starts-with check: rfind from position 0 can only match at the very beginning.
  ASSERT_EQ(qrURL.rfind(service->baseURL() + "/", 0), 0u) << qrURL;
  auto png = fetchQRImage(receiverClient(), qrURL);
  ASSERT_TRUE(png.ok()) << png.error();
  auto text = phone::decodeQRPng(asBytes(*png));
  ASSERT_TRUE(text.ok()) << text.error();
  auto link = tools::parsePairingURI(*text);
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(link->service, service->baseURL());
  // Compared with the first session's id, so an image that showed the latest session instead would
  // fail here.
  EXPECT_EQ(link->session, j.value("id", ""));
}

TEST_F(DevServiceTest, RefusesSessionBodiesAReceiverWouldNotSend) {
  // The candidate cases carry a proper 32-byte key, so the candidates alone can be the reason for
  // their refusal.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{"},
      {"an array", "[]"},
      {"key not Base64", R"({"receiverPublicKey":"%%%","receiverName":"x"})"},
      {"key of 31 bytes", R"({"receiverPublicKey":")" + base64Encode(Bytes(31, 1)) + R"("})"},
      {"candidate without a port", R"({"receiverPublicKey":")" + base64Encode(Bytes(32, 1)) +
                                       R"(","candidates":[{"host":"10.0.0.2","port":0}]})"},
      {"candidates of the wrong type",
       R"({"receiverPublicKey":")" + base64Encode(Bytes(32, 1)) + R"(","candidates":"x"})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("POST", "/api/v5/session", body).status, 400);
  }
  // No refused body may leave a half-made session behind.
  EXPECT_TRUE(service->state().sessions().empty());
}

TEST_F(DevServiceTest, SessionStatusChecksTheBearerAndReportsTheSenderTokenOncePaired) {
  auto j = create();
  const std::string id = j.value("id", "");
  const std::string token = j.value("receiverToken", "");
  const std::string path = "/api/v5/session/" + id + "/receiver/status";

  // The third case sends the right token under the wrong scheme, so matching the token alone is
  // not enough.
  const std::pair<const char*, std::string> refused[] = {{"no header", ""},
                                                         {"another token", "Bearer rcv_other"},
                                                         {"another scheme", "Basic " + token}};
  for (const auto& [name, header] : refused) {
    SCOPED_TRACE(name);
    // Built by hand because the helper takes only a bearer token, while these cases need another
    // scheme or no header at all.
    tools::HttpsRequest r;
    r.url = service->baseURL() + path;
    r.caFile = service->caFile();
    if (!header.empty()) r.headers.emplace_back("Authorization", header);
    auto reply = tools::httpsRequest(r);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 401);
  }
  // An unknown session is 404 even with a token that is valid for another one, so the two failures
  // can be told apart.
  EXPECT_EQ(call("GET", "/api/v5/session/unknown-session/receiver/status", "", token).status, 404);

  auto before = call("GET", path, "", token);
  EXPECT_EQ(before.status, 200);
  // Compared as text: the senderToken member is present but empty before pairing, not left out.
  EXPECT_EQ(before.body, R"({"paired":false,"senderToken":""})");
  auto client = receiverClient();
  // The receiver's client turns that reply into an error of its own, so an empty token is never
  // handed on as a real one.
  auto notYet = fetchSenderToken(client, service->baseURL(), id, token);
  ASSERT_FALSE(notYet.ok());
  EXPECT_EQ(notYet.error(), "session not paired");

  auto uri = tools::parsePairingURI(pairingLink(id));
  ASSERT_TRUE(uri.ok());
  // A wrong code is refused without using up the session, as the pairing right after it shows.
  EXPECT_EQ(phoneCall("pair", id, "wrong-code-123").status, 404);
  auto paired = phoneCall("pair", id, uri->code);
  ASSERT_EQ(paired.status, 200) << paired.body;
  auto pj = json::parse(paired.body);
  ASSERT_TRUE(pj.ok());
  std::string senderToken = pj->value("senderToken", "");
  EXPECT_FALSE(senderToken.empty());
  EXPECT_LE(senderToken.size(), 120u) << "the handshake carries it as a short string";
  EXPECT_FALSE(pj->value("phoneRelayTicket", "").empty());
  // The code is right but already used, so a second phone cannot take over a paired session.
  EXPECT_EQ(phoneCall("pair", id, uri->code).status, 409);

  auto after = fetchSenderToken(client, service->baseURL(), id, token);
  ASSERT_TRUE(after.ok()) << after.error();
  // Receiver and phone must hold the same token, since it reaches them by two separate calls.
  EXPECT_EQ(*after, senderToken);
  auto paired2 = fetchSessionPaired(client, service->baseURL(), id, token);
  ASSERT_TRUE(paired2.ok());
  EXPECT_TRUE(*paired2);
}

TEST_F(DevServiceTest, RegistrationNeedsTheBearerAndReturnsRelaysAndTheTicket) {
  auto j = create();
  const std::string id = j.value("id", "");
  const std::string path = "/api/v5/session/" + id + "/receiver/register";
  // A valid body with a wrong token, then the right token with a bad body: each refusal has a
  // single cause.
  EXPECT_EQ(call("POST", path, sessionBody(), "rcv_wrong").status, 401);
  EXPECT_EQ(call("POST", path, "[]", j.value("receiverToken", "")).status, 400);
  auto r = call("POST", path, sessionBody("Renamed PC"), j.value("receiverToken", ""));
  ASSERT_EQ(r.status, 200) << r.body;
  auto reply = json::parse(r.body);
  ASSERT_TRUE(reply.ok());
  // Registering again returns the ticket from creation, so one the receiver already holds stays
  // usable.
  EXPECT_EQ(reply->value("receiverRelayTicket", ""), j.value("receiverRelayTicket", ""));
  EXPECT_EQ((*reply)["relays"], j["relays"]);
  auto registered =
      registerReceiver(receiverClient(), service->baseURL(), id, j.value("receiverToken", ""),
                       makeSessionCreate(Bytes(32, 5), {}, "Renamed PC"));
  ASSERT_TRUE(registered.ok()) << registered.error();
  // Two layers: the call worked, and it brought a registration with it.
  ASSERT_TRUE(*registered);
  EXPECT_EQ((*registered)->ReceiverRelayTicket, j.value("receiverRelayTicket", ""));
  EXPECT_EQ((*registered)->Relays.size(), 1u);
  auto info = service->state().session(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->receiverName, "Renamed PC");
  // Only the two accepted calls count; the ones answered 401 and 400 do not.
  EXPECT_EQ(info->registerCalls, 2);
}

TEST_F(DevServiceTest, RelayPollIs204UntilThatTrustedPhoneWaits) {
  auto poll = [&](const std::string& device, const std::string& token) {
    return call("POST", "/api/v5/auto/relay/poll",
                json::encodeCompact(
                    {{"deviceId", device}, {"libraryId", "library-1"}, {"authToken", token}}));
  };
  // Nobody waiting is the ordinary case, answered 204 with no body rather than with an error.
  auto idle = poll("phone-0001", "token-a");
  EXPECT_EQ(idle.status, 204);
  EXPECT_TRUE(idle.body.empty());
  // A body without the three members is a faulty request, unlike a well-formed poll that finds no
  // phone.
  EXPECT_EQ(call("POST", "/api/v5/auto/relay/poll", "{}").status, 400);

  auto announced =
      call("POST", "/api/dev/phone/auto/announce",
           json::encodeCompact(
               {{"deviceId", "phone-0001"}, {"libraryId", "library-1"}, {"authToken", "token-a"}}));
  ASSERT_EQ(announced.status, 200) << announced.body;
  // Token and device must both match the announcement. A mismatch looks the same as nobody
  // waiting, so the reply does not tell which part was wrong.
  EXPECT_EQ(poll("phone-0001", "token-b").status, 204);
  EXPECT_EQ(poll("phone-0002", "token-a").status, 204);
  auto waiting = poll("phone-0001", "token-a");
  ASSERT_EQ(waiting.status, 200);
  // What the receiver's poll reads: an id that passes safeID, relays and a ticket.
  auto reply = pollAutoRelay(receiverClient(), service->baseURL(),
                             autoRelayPollRequest{"phone-0001", "library-1", "token-a"});
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(*reply);
  EXPECT_EQ((*reply)->ProtocolVersion, 5);
  EXPECT_EQ((*reply)->Relays.at(0).Port, service->relayPort());
  EXPECT_EQ((*reply)->ReceiverRelayTicket,
            json::parse(waiting.body)->value("receiverRelayTicket", ""));
  auto idleAgain = pollAutoRelay(receiverClient(), service->baseURL(),
                                 autoRelayPollRequest{"phone-0002", "library-1", "token-a"});
  ASSERT_TRUE(idleAgain.ok());
  // The client reports a 204 as success with an empty value, which is why ok() alone does not mean
  // a phone is there.
  EXPECT_FALSE(*idleAgain);
}

TEST_F(DevServiceTest, UpdatePolicyAndScriptedRepliesFollowTheControls) {
  // With nothing set, the service names the version under test as the latest, so the default
  // policy calls for no update.
  auto fetched = fetchUpdatePolicy(receiverClient(), service->baseURL(), PELICOVE_VERSION);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  auto policy = decodeUpdatePolicy(*fetched);
  ASSERT_TRUE(policy.ok()) << policy.error();
  EXPECT_EQ(policy->Platform, "windows");
  EXPECT_EQ(policy->LatestVersion, PELICOVE_VERSION);
  EXPECT_EQ(policy->Level, "normal");

  const std::string critical =
      R"({"platform":"windows","latestVersion":"0.7.0","minimumVersion":"0.7.0","level":"critical","mandatory":true,"updateURL":"https://pelicove.invalid/download"})";
  EXPECT_EQ(call("POST", "/admin/update-policy", critical).status, 204);
  // The stored text comes back byte for byte, neither parsed and rewritten nor adapted to the
  // version asked about.
  EXPECT_EQ(call("GET", "/api/v5/update/windows?version=0.6.51").body, critical);
  EXPECT_EQ(call("POST", "/admin/update-policy", "[1]").status, 400);

  // A scripted reply replaces exactly one answer on its path; the third call below is served
  // normally again.
  EXPECT_EQ(
      call("POST", "/admin/next-reply", R"({"path":"/api/v5/session","status":503,"body":"busy"})")
          .status,
      204);
  auto scripted = call("POST", "/api/v5/session", sessionBody());
  EXPECT_EQ(scripted.status, 503);
  EXPECT_EQ(scripted.body, "busy");
  EXPECT_EQ(call("POST", "/api/v5/session", sessionBody()).status, 201) << "only the next call";

  // The scripted path matches as a prefix: /api/v5/update also catches /api/v5/update/windows. The
  // session call in between does not use it up.
  service->state().scriptNextReply("/api/v5/update", 500);
  // With neither a known session nor a token the answer is 404, so the session is looked up before
  // the bearer is checked.
  EXPECT_EQ(call("GET", "/api/v5/session/x/receiver/status").status, 404) << "other paths pass";
  EXPECT_EQ(call("GET", "/api/v5/update/windows").status, 500);
  // A 1 tells the other side that it was joined, so it cannot serve as a refusal and the control
  // rejects it.
  EXPECT_EQ(call("POST", "/admin/relay", R"({"mode":"refuse","refuseByte":1})").status, 400);
}

TEST_F(DevServiceTest, PairingEndsWhenTheQRCodeExpires) {
  // Atomic because the service reads the clock while answering calls and the test moves it from
  // its own thread.
  std::atomic<std::chrono::system_clock::time_point> pinned = std::chrono::system_clock::now();
  // Set before the session is made, so its expiry and the later checks follow the same clock,
  // which stands still until it is moved.
  service->state().setClock([&pinned] { return pinned.load(); });
  auto j = create();
  const std::string id = j.value("id", "");
  auto uri = tools::parsePairingURI(pairingLink(id));
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(phoneCall("lookup", id, uri->code).status, 200);
  // One second past the 600 for which a pairing code lives.
  pinned = pinned.load() + std::chrono::seconds(601);
  EXPECT_EQ(phoneCall("pair", id, uri->code).status, 410);
  // The phone is told 410, that the code has expired, while the receiver gets 404 even with its
  // correct token: for the receiver the unpaired session no longer exists.
  EXPECT_EQ(
      call("GET", "/api/v5/session/" + id + "/receiver/status", "", j.value("receiverToken", ""))
          .status,
      404);
}

TEST_F(DevServiceTest, TLSIsVerifiedAgainstTheServiceCAAlone) {
  // A second service with a CA of its own, which makes a well-formed but wrong root to test
  // against.
  auto other = startService("other");
  ASSERT_TRUE(other);
  const std::string path = "/api/v5/update/windows";
  auto trusted = tools::httpsJson("GET", service->baseURL() + path, "", service->caFile());
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  auto foreign = tools::httpsJson("GET", service->baseURL() + path, "", other->caFile());
  ASSERT_FALSE(foreign.ok());
  // The wording shows that the certificate was rejected; a refused connection would also be an
  // error.
  EXPECT_NE(foreign.error().find("certificate"), std::string::npos) << foreign.error();
  EXPECT_FALSE(tools::httpsJson("GET", service->baseURL() + path, "", "").ok())
      << "the system's roots do not know the development CA";

  // The relay node presents the same certificate, valid for the loopback address and name.
  auto tls = platform::tlsClientContext(service->caFile());
  auto otherTLS = platform::tlsClientContext(other->caFile());
  ASSERT_TRUE(tls.ok() && otherTLS.ok());
  for (const char* name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    auto conn = platform::dialTls("127.0.0.1", service->relayPort(), name, *tls, 5s);
    EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error());
    // Same address and name, only the root differs, so trust in the CA is what decides.
    EXPECT_FALSE(platform::dialTls("127.0.0.1", service->relayPort(), name, *otherTLS, 5s).ok());
  }
  // Here the root is right and the name is not covered by the certificate, so the name is checked
  // as well.
  EXPECT_FALSE(platform::dialTls("127.0.0.1", service->relayPort(), "example.org", *tls, 5s).ok());

  // A restart keeps the CA, so a receiver's PELICOVE_CA_FILE stays valid.
  std::string ca = readFile(service->caFile());
  service->stop();
  // Started again under the name of its state folder, where it must find its existing CA instead
  // of making a new one.
  service = startService("devservice");
  ASSERT_TRUE(service);
  EXPECT_EQ(readFile(service->caFile()), ca);
  // The address is asked for again, as the restarted service need not listen on the same port.
  auto again = tools::httpsJson("GET", service->baseURL() + path, "", service->caFile());
  ASSERT_TRUE(again.ok()) << again.error();
}

}  // namespace
}  // namespace pelicove::testing
