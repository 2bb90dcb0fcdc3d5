// The pairing-service calls against a stand-in service on loopback HTTPS.
#include "service/service_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8_path.h"
#include "test_tls.h"

namespace pelicove::testing {
namespace {

using namespace std::chrono_literals;
using platform::HttpsClient;

struct Seen {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // only those the calls may send
  std::string body;
};

// Records every request and answers each with the one reply it was given.
class FakeService {
 public:
  FakeService(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_(cert, key) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Seen s{req.method, req.target, {}, req.body};
      // Copies just these three headers, since the HTTP library adds others of its own such as
      // Host. A call that began to send a different header would go unnoticed until its name is
      // added here.
      for (const char* name : {"Content-Type", "Authorization", "Cache-Control"}) {
        if (req.has_header(name)) s.headers[name] = req.get_header_value(name);
      }
      // A unique_lock, because the wait below has to release the mutex; otherwise setStall could
      // never get in to end the stall.
      std::unique_lock lock(mu_);
      // Recorded before the stall, so a request counts as seen even if its client gives up
      // waiting.
      seen_.push_back(std::move(s));
      // Holds the reply until setStall(false), or for 10 s at most, so a forgotten stall cannot
      // hang the server thread for good.
      if (stall_) cv_.wait_for(lock, 10s, [this] { return !stall_; });
      // Read after the wait, so a reply set during the stall is the one that goes out.
      res.status = status_;
      // With an empty body no content type is set either, which is how the 204 cases answer.
      if (!body_.empty()) res.set_content(body_, "application/json");
    };
    server_.server().Get(".*", handle);
    server_.server().Post(".*", handle);
  }
  // Wakes a handler still held in the stall, which would otherwise keep its request open for up to
  // 10 s.
  ~FakeService() { setStall(false); }

  bool start() { return server_.start(); }
  std::string baseURL() const { return server_.baseURL(); }
  // The reply stays in force for all later requests until the next call; it is not used up by one.
  void reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Turning the stall on affects requests that arrive afterwards; turning it off also wakes those
  // already waiting.
  void setStall(bool stall) {
    {
      std::lock_guard lock(mu_);
      stall_ = stall;
    }
    cv_.notify_all();
  }
  // Hands over the record and leaves it empty, so each table case sees its own requests alone.
  std::vector<Seen> takeSeen() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  TestHttpsServer server_;
  // Guards the reply, the stall flag and the record, which handlers use on the server's threads.
  std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 200;
  std::string body_;
  bool stall_ = false;
  std::vector<Seen> seen_;
};

// The key is the bytes 0 to 31, so its base64 begins "AAEC" (bytes 0, 1, 2). Any change here has
// to be repeated in kSampleBodyJson.
SessionCreate sampleBody() {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return makeSessionCreate(key, {{"192.168.1.20", 45873, "lan"}, {"fd00::5", 45973, "ipv6"}},
                           "desk");
}

// Compared with the sent body as text, not as parsed JSON, so member order and the absence of
// spaces count too.
const char* const kSampleBodyJson =
    R"({"receiverPublicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
    R"("candidates":[{"host":"192.168.1.20","port":45873,"kind":"lan"},)"
    R"({"host":"fd00::5","port":45973,"kind":"ipv6"}],"receiverName":"desk"})";

const char* const kCreateReply =
    R"({"id":"sess-0001","qrUrl":"https://qr.example/q.png","receiverToken":"rt-1",)"
    R"("receiverRelayTicket":"tk-1","relays":[{"nodeId":"n1","host":"relay.example",)"
    R"("port":443,"tlsServerName":"relay.example"}],"pairExpiresAt":"2030-01-01T00:00:00Z",)"
    R"("resumeExpiresAt":"2030-01-02T00:00:00Z","protocolVersion":6})";

// The relay has no tlsServerName here, and the reply must still be accepted.
const char* const kPollReply =
    R"({"id":"auto-session-1","protocolVersion":5,)"
    R"("relays":[{"nodeId":"n2","host":"relay-b.example","port":8443}],"receiverRelayTicket":"tk-2"})";

// Each relay brings its own leading space, so callers append the result directly and an empty list
// adds nothing. Hosts are not bracketed: "::1" with port 9 gives " n3@::1:9".
std::string relaysText(const std::vector<RelayCandidate>& relays) {
  std::string out;
  for (const auto& r : relays) out += " " + r.NodeID + "@" + r.Host + ":" + std::to_string(r.Port);
  return out;
}

// Each call is reduced to one line, so that a table can say what must come out.
using Call = std::function<std::string(const HttpsClient&, const std::string& base)>;

// Callers name T explicitly, because it cannot be deduced from a lambda passed as a std::function.
// The "error: " prefix is what the tests look for to tell a failed call from a described result.
template <class T>
std::string errorOr(const Result<T>& r, const std::function<std::string(const T&)>& describe) {
  return r.ok() ? describe(*r) : "error: " + r.error();
}

// A status other than 201 is a successful Result that carries the refusal, so three outcomes are
// told apart here: refused, 201 with an unusable body, and created.
const Call kCreate = [](const HttpsClient& c, const std::string& base) {
  return errorOr<SessionCreateOutcome>(
      requestSession(c, base, sampleBody()), [](const SessionCreateOutcome& o) {
        if (o.status != 201) {
          // Prints the size of the refusal text instead of the text, which shows where it was cut:
          // a body of 5000 bytes gives "refused 500 4096".
          return "refused " + std::to_string(o.status) + " " + std::to_string(o.refusal.size());
        }
        if (!o.session) return std::string("invalid");
        const auto& s = *o.session;
        return "created " + s.ID + " " + s.QRURL + " " + s.ReceiverToken + " " +
               s.ReceiverRelayTicket + relaysText(s.Relays) + " " + formatRFC3339(s.PairExpiresAt) +
               " v" + std::to_string(s.ProtocolVersion);
      });
};

// Builds the call for a given token, so that a case can also pass an empty one.
Call paired(std::string token = "rt-1") {
  return [token](const HttpsClient& c, const std::string& base) {
    return errorOr<bool>(fetchSessionPaired(c, base, "sess-0001", token),
                         [](const bool& p) { return p ? "paired" : "not paired"; });
  };
}

const Call kSenderToken = [](const HttpsClient& c, const std::string& base) {
  return errorOr<std::string>(fetchSenderToken(c, base, "sess-0001", "rt-1"),
                              [](const std::string& t) { return "token " + t; });
};

// Keeps no decoded reply ("registered") apart from a decoded one with empty members ("registered
// ticket= relays:").
const Call kRegister = [](const HttpsClient& c, const std::string& base) {
  return errorOr<std::optional<ReceiverRegisterReply>>(
      registerReceiver(c, base, "sess-0001", "rt-1", sampleBody()),
      [](const std::optional<ReceiverRegisterReply>& r) {
        if (!r) return std::string("registered");
        return "registered ticket=" + r->ReceiverRelayTicket + " relays:" + relaysText(r->Relays);
      });
};

// The token holds '+', '/' and '=', which must reach the JSON body unescaped.
const Call kPoll = [](const HttpsClient& c, const std::string& base) {
  return errorOr<std::optional<autoRelayPollReply>>(
      pollAutoRelay(c, base, {"device-01", "lib-1", "auth+token/="}),
      [](const std::optional<autoRelayPollReply>& r) {
        if (!r) return std::string("nothing waiting");
        return "waiting " + r->ID + " " + r->ReceiverRelayTicket + relaysText(r->Relays);
      });
};

// Takes a whole URL rather than a base and a path, as the image address comes from the service;
// the query must survive unchanged.
const Call kQR = [](const HttpsClient& c, const std::string& base) {
  return errorOr<std::string>(fetchQRImage(c, base + "/qr/q-1.png?v=2"),
                              [](const std::string& b) { return std::to_string(b.size()); });
};

const Call kUpdate = [](const HttpsClient& c, const std::string& base) {
  return errorOr<std::string>(fetchUpdatePolicy(c, base, "0.6.51"),
                              [](const std::string& b) { return std::to_string(b.size()); });
};

class ServiceClientTest : public ::testing::Test {
 protected:
  // The certificates are checked first, so a failure to generate them is reported as such and not
  // as a server that does not start.
  void SetUp() override {
    ASSERT_TRUE(testPki().error.empty()) << testPki().error;
    ASSERT_TRUE(service_.start());
  }
  FakeService service_{testPki().serverCert, testPki().serverKey};
  // Trusts the test CA alone. Its 5 s timeout is shorter than the 10 s stall.
  HttpsClient client_{5s, utf8Path(testPki().caCert)};
};

TEST_F(ServiceClientTest, EachCallSendsItsRequest) {
  using Headers = std::map<std::string, std::string>;
  const Headers json = {{"Content-Type", "application/json"}};
  const Headers jsonBearer = {{"Content-Type", "application/json"},
                              {"Authorization", "Bearer rt-1"}};
  const Headers bearer = {{"Authorization", "Bearer rt-1"}};
  const std::string statusPath = "/api/v5/session/sess-0001/receiver/status";
  struct Case {
    const char* name;
    Call call;
    int status;
    std::string replyBody;
    std::string method, target;
    Headers headers;
    std::string body;
    // Adds "/" to the base URL; the expected target stays the same, so a doubled slash fails the
    // case.
    bool trailingSlash = false;
  };
  const Case cases[] = {
      {"create session", kCreate, 201, kCreateReply, "POST", "/api/v5/session", json,
       kSampleBodyJson},
      {"session paired", paired(), 200, R"({"paired":true})", "GET", statusPath, bearer, ""},
      {"sender token", kSenderToken, 200, R"({"paired":true,"senderToken":"st"})", "GET",
       statusPath, bearer, ""},
      {"base URL with a trailing slash", kSenderToken, 200, R"({"paired":true,"senderToken":"s"})",
       "GET", statusPath, bearer, "", true},
      {"register", kRegister, 200, "{}", "POST", "/api/v5/session/sess-0001/receiver/register",
       jsonBearer, kSampleBodyJson},
      {"relay poll", kPoll, 204, "", "POST", "/api/v5/auto/relay/poll", json,
       R"({"deviceId":"device-01","libraryId":"lib-1","authToken":"auth+token/="})"},
      {"QR image, URL unchanged and no extra headers",
       kQR,
       200,
       "png",
       "GET",
       "/qr/q-1.png?v=2",
       {},
       ""},
      {"update policy",
       kUpdate,
       200,
       "{}",
       "GET",
       "/api/v5/update/windows?version=0.6.51",
       {{"Cache-Control", "no-cache"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reply(c.status, c.replyBody);
    std::string out = c.call(client_, service_.baseURL() + (c.trailingSlash ? "/" : ""));
    EXPECT_EQ(out.rfind("error", 0), std::string::npos) << out;
    auto seen = service_.takeSeen();
    // Exactly one request, so a silent retry fails too; it also has to stop the test here, before
    // seen[0] is read.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.target);
    // Compares the whole map: a bearer token sent with the QR image request, whose expected map is
    // empty, would fail.
    EXPECT_EQ(seen[0].headers, c.headers);
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(ServiceClientTest, AcceptsOnlyItsStatusesAndUsableReplies) {
  const std::string big(5000, 'e');
  // The padding alone fills 32 KiB, so the JSON around it takes the body over the limit.
  const std::string pollTooBig =
      R"({"id":"auto-session-1","pad":")" + std::string(32 * 1024, 'p') + R"("})";
  struct Case {
    const char* name;
    Call call;
    int status;
    std::string body;
    std::string expected;  // a leading '~' asks only that the output contain the rest
  };
  // Oversized bodies end in two ways: the poll and the QR image fail, while a create refusal and
  // the update policy are cut to their limit and kept. The QR pair marks the edge: 2097152 bytes
  // pass and one more fails. The first token case also shows that member names match regardless of
  // case.
  const Case cases[] = {
      {"create: 201", kCreate, 201, kCreateReply,
       "created sess-0001 https://qr.example/q.png rt-1 tk-1 n1@relay.example:443 "
       "2030-01-01T00:00:00Z v6"},
      {"create: 200 is a refusal", kCreate, 200, kCreateReply,
       "refused 200 " + std::to_string(std::string(kCreateReply).size())},
      {"create: error body cut to 4096 bytes", kCreate, 500, big, "refused 500 4096"},
      {"create: version 4", kCreate, 201, R"({"id":"sess-0001","protocolVersion":4})", "invalid"},
      {"create: no id", kCreate, 201, R"({"protocolVersion":5})", "invalid"},
      {"create: not JSON", kCreate, 201, "<html>", "invalid"},

      {"paired: true", paired(), 200, R"({"paired":true,"senderToken":"st"})", "paired"},
      {"paired: member missing", paired(), 200, "{}", "not paired"},
      {"paired: not JSON", paired(), 200, "paired", "error: bad session status"},
      {"paired: wrong type", paired(), 200, R"({"paired":"yes"})", "error: bad session status"},
      {"paired: 201 is not 200", paired(), 201, "{}", "error: status HTTP 201"},
      {"paired: 404", paired(), 404, "", "error: status HTTP 404"},
      {"paired: no token", paired(""), 200, "{}", "error: invalid local session"},

      {"token: paired", kSenderToken, 200, R"({"Paired":true,"SenderToken":"st-9"})", "token st-9"},
      {"token: not paired", kSenderToken, 200, R"({"paired":false,"senderToken":"st"})",
       "error: session not paired"},
      {"token: empty", kSenderToken, 200, R"({"paired":true,"senderToken":""})",
       "error: session not paired"},
      {"token: not JSON", kSenderToken, 200, "[", "error: session not paired"},
      {"token: 500", kSenderToken, 500, "oops", "error: status HTTP 500"},

      {"register: relays and ticket", kRegister, 200,
       R"({"relays":[{"nodeId":"n3","host":"::1","port":9}],"receiverRelayTicket":"tk-3"})",
       "registered ticket=tk-3 relays: n3@::1:9"},
      {"register: empty relays and ticket", kRegister, 200,
       R"({"relays":[],"receiverRelayTicket":""})", "registered ticket= relays:"},
      {"register: 204 without body", kRegister, 204, "", "registered"},
      {"register: 2xx body that does not decode", kRegister, 202, "not json", "registered"},
      {"register: 409", kRegister, 409, "{}", "error: register HTTP 409"},
      {"register: redirect is not success", kRegister, 307, "", "error: register HTTP 307"},

      {"poll: 204", kPoll, 204, "", "nothing waiting"},
      {"poll: waiting", kPoll, 200, kPollReply,
       "waiting auto-session-1 tk-2 n2@relay-b.example:8443"},
      {"poll: other 2xx", kPoll, 202, kPollReply,
       "waiting auto-session-1 tk-2 n2@relay-b.example:8443"},
      {"poll: no relays", kPoll, 200,
       R"({"id":"auto-session-1","relays":[],"receiverRelayTicket":"t"})",
       "error: bad relay poll reply"},
      {"poll: 403", kPoll, 403, big, "error: relay poll HTTP 403"},
      {"poll: over 32 KiB", kPoll, 200, pollTooBig, "~too large"},

      {"QR: 200", kQR, 200, std::string(2 * 1024 * 1024, 'q'), "2097152"},
      {"QR: over 2 MiB", kQR, 200, std::string(2 * 1024 * 1024 + 1, 'q'), "~too large"},
      {"QR: 404", kQR, 404, "", "error: QR HTTP 404"},

      {"update: 200", kUpdate, 200, "{}", "2"},
      {"update: body cut at 32768 bytes", kUpdate, 200, std::string(40000, ' '), "32768"},
      {"update: 503", kUpdate, 503, "", "error: HTTP 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reply(c.status, c.body);
    std::string out = c.call(client_, service_.baseURL());
    if (c.expected.starts_with("~")) {
      EXPECT_NE(out.find(c.expected.substr(1)), std::string::npos) << out;
      // The text after '~' could also occur in a described result, so the line must be an error as
      // well.
      EXPECT_TRUE(out.starts_with("error: ")) << out;
    } else {
      EXPECT_EQ(out, c.expected);
    }
    // Requests are not examined in this test; dropping them keeps the record from growing with
    // each case.
    service_.takeSeen();
  }
}

TEST_F(ServiceClientTest, UntrustedServiceIsNeverAsked) {
  FakeService stranger(testPki().otherServerCert, testPki().otherServerKey);
  ASSERT_TRUE(stranger.start());
  // A perfectly good reply, so a client that skipped the certificate check would report a created
  // session and fail the test.
  stranger.reply(201, kCreateReply);
  for (const auto& call : {kCreate, kSenderToken, kRegister, kPoll, kQR, kUpdate}) {
    std::string out = call(client_, stranger.baseURL());
    EXPECT_TRUE(out.starts_with("error: ")) << out;
    EXPECT_NE(out.find("certificate"), std::string::npos) << out;
  }
  // The handshake fails before any HTTP is sent, so neither tokens nor bodies reach the stranger.
  EXPECT_TRUE(stranger.takeSeen().empty());
}

TEST_F(ServiceClientTest, StalledServiceTimesOut) {
  service_.setStall(true);
  // 300 ms against a stall of up to 10 s, so the client's own timeout must end the call.
  HttpsClient hasty(300ms, utf8Path(testPki().caCert));
  std::string out = kSenderToken(hasty, service_.baseURL());
  // Released before the checks, so the held handler finishes now and does not delay the teardown.
  service_.setStall(false);
  EXPECT_TRUE(out.starts_with("error: ")) << out;
  EXPECT_NE(out.find("timed out"), std::string::npos) << out;
}

}  // namespace
}  // namespace pelicove::testing
