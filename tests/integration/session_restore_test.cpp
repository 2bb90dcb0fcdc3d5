// The session store against a stand-in pairing service on loopback HTTPS: the start-up restore,
// re-registration, and a manual stream whose sender token the service confirms.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/codec.h"
#include "base/json.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "sandbox_test.h"
#include "sessions/pairing_calls.h"
#include "sessions/session_json.h"
#include "sessions/session_restore.h"
#include "sessions/session_store.h"
#include "stream/listener.h"
#include "test_support.h"
#include "test_tls.h"

namespace pelicove::testing {
namespace {

// Session times are offsets from this value, so a case can say "one hour left" or "expired a
// second ago" without reading the clock.
constexpr int64_t kNow = kPinnedNow;
constexpr int64_t kHour = 3600;

// A negative offset lies in the past: at(-1) is one second before kNow, which is how the expired
// case is made.
Time at(int64_t fromNow) {
  Time t;
  t.unixSeconds = kNow + fromNow;
  return t;
}

struct Call {
  std::string method;
  std::string sessionID;
  std::string authorization;
  std::string body;
};

// An empty body means the response is sent without content, not with an empty JSON text; the 204
// case relies on that.
struct Answer {
  int status = 200;
  std::string body;
};

// Answers status and register calls per session id and records every call.
class StandInService {
 public:
  // Both patterns capture the session id as their first group, which answer() reads as matches[1].
  // The handlers hand over a reference to their table and take no lock themselves; answer() locks
  // before it looks anything up.
  StandInService() : server_(testPki().serverCert, testPki().serverKey) {
    server_.server().Get(
        R"(/api/v5/session/([^/]+)/receiver/status)",
        [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, status_); });
    server_.server().Post(R"(/api/v5/session/([^/]+)/receiver/register)",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            answer(req, res, register_);
                          });
  }

  bool start() { return server_.start(); }
  std::string baseURL() const { return server_.baseURL(); }
  // Setting an id again replaces its answer. The lock is needed because the server's handlers read
  // the table while a test may still be filling it.
  void status(const std::string& id, Answer a) {
    std::lock_guard lock(mu_);
    status_[id] = std::move(a);
  }
  void registration(const std::string& id, Answer a) {
    std::lock_guard lock(mu_);
    register_[id] = std::move(a);
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The ids come back sorted, so tests don't depend on the order in which sessions are handled.
  // Duplicates stay in: a session called twice makes the comparison fail. It must not hold mu_
  // itself, because calls() takes that non-recursive mutex.
  std::vector<std::string> sessionsCalled(const std::string& method) {
    std::vector<std::string> ids;
    for (const auto& c : calls()) {
      if (c.method == method) ids.push_back(c.sessionID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

 private:
  // The call is recorded before the lookup, so a request for an id without an answer shows up too.
  // Such an id gets a 404 with no body.
  void answer(const httplib::Request& req, httplib::Response& res,
              const std::map<std::string, Answer>& table) {
    std::lock_guard lock(mu_);
    std::string id = req.matches[1];
    calls_.push_back({req.method, id, req.get_header_value("Authorization"), req.body});
    auto it = table.find(id);
    Answer a = it != table.end() ? it->second : Answer{404, ""};
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, "application/json");
  }

  TestHttpsServer server_;
  std::mutex mu_;
  std::map<std::string, Answer> status_, register_;
  std::vector<Call> calls_;
};

class SessionServiceTest : public SandboxTest {
 protected:
  // The service starts first because configure reads its base URL, and the options are filled in
  // before SandboxTest::SetUp runs. Logging is on because the manual stream test looks for a line
  // in the log file.
  void SetUp() override {
    ASSERT_TRUE(testPki().error.empty()) << testPki().error;
    ASSERT_TRUE(service.start());
    options.log = true;
    options.configure = [this](Config& cfg) {
      cfg.serviceURL = service.baseURL();
      cfg.caFile = utf8Path(testPki().caCert);
    };
    SandboxTest::SetUp();
  }
  // GoogleTest calls TearDown even when an assertion in SetUp failed, and then there may be no app
  // yet. The network is stopped before the base class tears down, while the app and the recording
  // contexts still exist.
  void TearDown() override {
    if (a) stopNetwork(a->stream, std::chrono::seconds(10));
    SandboxTest::TearDown();
  }

  // Puts a session straight into the store, replacing one with the same id. The old node and old
  // ticket are markers: a test sees from them whether a registration replaced the values or left
  // them. No lock is taken on the store, so call this before startListener.
  std::shared_ptr<localSession> add(const std::string& id, int64_t pairIn, int64_t resumeIn) {
    auto s = std::make_shared<localSession>();
    s->ID = id;
    s->ReceiverToken = "receiver-" + id;
    s->ReceiverRelayTicket = "old-ticket";
    s->Relays = {{"old-node", "relay.invalid", 443, "", ""}};
    s->ProtocolVersion = 5;
    s->PairExpiresAt = at(pairIn);
    s->ResumeExpiresAt = at(resumeIn);
    a->sessions.sessions[id] = s;
    return s;
  }

  // A file that does not decode is recorded as a test failure and gives an empty list, so the
  // caller's comparison still runs.
  std::vector<std::string> idsInFile() {
    std::vector<std::string> ids;
    auto entries = decodeSessionsFile(readFile(a->dataDir / "sessions.json"));
    EXPECT_TRUE(entries.ok());
    if (entries.ok()) {
      for (const auto& e : *entries) ids.push_back(e.ID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  StandInService service;
  // A reference to the sandbox's pointer, not a copy: when a test assigns a new app to it, box.app
  // changes as well and TearDown stops the new one.
  std::unique_ptr<App>& a = box.app;
  // Outlives the stream threads, which TearDown ends.
  RecordingContexts contexts;
};

// Node and ticket both differ from what add() sets, so either one shows that this reply was
// applied.
const char* const kNewRelays =
    R"({"relays":[{"nodeId":"node-9","host":"127.0.0.1","port":9443}],"receiverRelayTicket":"new-ticket"})";

// Each rejected case is built so that just one thing speaks against it. The expired session would
// be confirmed if asked, so its removal must come from its own pairing time; the unfinished one
// would be denied if asked, so its survival shows that no question was sent.
TEST_F(SessionServiceTest, RestoreKeepsWhatTheServiceConfirmsAndReregistersIt) {
  struct Case {
    const char* id;
    int64_t pairIn, resumeIn;
    bool unfinished;
    Answer status;
    // kept also means registered again, with one POST; asked means one status GET.
    bool kept, asked;
  };
  const Case cases[] = {
      // Unfinished transfers come back paired without asking.
      {"unfinished-1", -kHour, kHour, true, {200, R"({"paired":false})"}, true, false},
      {"confirmed-1", kHour, 2 * kHour, false, {200, R"({"paired":true})"}, true, true},
      {"not-paired-1", kHour, 2 * kHour, false, {200, R"({"paired":false})"}, false, true},
      {"no-member-1", kHour, 2 * kHour, false, {200, "{}"}, false, true},
      {"error-status", kHour, 2 * kHour, false, {500, R"({"paired":true})"}, false, true},
      {"not-json-01", kHour, 2 * kHour, false, {200, "paired"}, false, true},
      {"expired-001", -1, 2 * kHour, false, {200, R"({"paired":true})"}, false, false},
  };
  for (const auto& c : cases) {
    add(c.id, c.pairIn, c.resumeIn);
    if (c.unfinished) a->sessions.manualResumeTransfers[c.id].insert("transfer-0001");
    service.status(c.id, c.status);
    service.registration(c.id, {200, kNewRelays});
  }
  // Left out of the case table on purpose: the exact list of asked ids below then also proves that
  // a session without a receiver token causes no status call.
  add("no-token-01", kHour, 2 * kHour)->ReceiverToken.clear();

  restoreSessions(a->sessions);

  std::vector<std::string> asked, registered, file;
  for (const auto& c : cases) {
    EXPECT_EQ(a->sessions.sessions.count(c.id), c.kept ? 1u : 0u) << c.id;
    if (c.asked) asked.push_back(c.id);
    if (c.kept) registered.push_back(c.id);
    if (c.unfinished) file.push_back(c.id);
    if (!c.kept) continue;
    const auto& s = *a->sessions.sessions[c.id];
    EXPECT_TRUE(s.Paired) << c.id;
    ASSERT_EQ(s.Relays.size(), 1u) << c.id;
    EXPECT_EQ(s.Relays[0].NodeID, "node-9") << c.id;
    EXPECT_EQ(s.ReceiverRelayTicket, "new-ticket") << c.id;
  }
  EXPECT_EQ(a->sessions.sessions.count("no-token-01"), 0u);
  std::sort(asked.begin(), asked.end());
  std::sort(registered.begin(), registered.end());
  // Whole lists are compared, so extra and repeated calls fail too. The table gives five GETs and
  // two POSTs, the latter for confirmed-1 and unfinished-1.
  EXPECT_EQ(service.sessionsCalled("GET"), asked);
  EXPECT_EQ(service.sessionsCalled("POST"), registered);
  // Paired without unfinished transfers: usable now, not written.
  EXPECT_EQ(idsInFile(), file);

  // Each token contains its session's id, so a call sent with another session's token would be
  // noticed, for GET and POST alike.
  for (const auto& call : service.calls()) {
    EXPECT_EQ(call.authorization, "Bearer receiver-" + call.sessionID);
    if (call.method != "POST") continue;
    auto body = json::parse(call.body);
    ASSERT_TRUE(body.ok()) << call.body;
    EXPECT_EQ((*body)["receiverPublicKey"], base64Encode(a->priv.publicKey));
    EXPECT_FALSE((*body)["receiverName"].get<std::string>().empty());
    EXPECT_TRUE((*body)["candidates"].is_array());
  }
}

// A 2xx reply counts as success even when its body is missing or unreadable, and then nothing
// changes. Once the body decodes, the relay list is replaced even if it is empty or absent, while
// an empty ticket leaves the old one. A refusal changes neither.
TEST_F(SessionServiceTest, RegistrationRepliesAndWhatTheyChange) {
  struct Case {
    const char* what;
    Answer reply;
    std::string error;
    std::vector<std::string> nodes;
    std::string ticket;
  };
  const Case cases[] = {
      {"204 without body", {204, ""}, "", {"old-node"}, "old-ticket"},
      {"2xx that does not decode", {202, "relays"}, "", {"old-node"}, "old-ticket"},
      {"empty relays, empty ticket",
       {200, R"({"relays":[],"receiverRelayTicket":""})"},
       "",
       {},
       "old-ticket"},
      {"missing relays", {200, R"({"receiverRelayTicket":"new-ticket"})"}, "", {}, "new-ticket"},
      {"new relays and ticket", {200, kNewRelays}, "", {"node-9"}, "new-ticket"},
      {"refused", {403, R"({"relays":[]})"}, "register HTTP 403", {"old-node"}, "old-ticket"},
  };
  for (const auto& c : cases) {
    // A fresh session under the same id, so values from the previous reply cannot leak into this
    // case.
    auto s = add("session-0001", kHour, 2 * kHour);
    service.registration("session-0001", c.reply);
    auto st = registerSession(a->sessions, s);
    EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.what;
    std::vector<std::string> nodes;
    for (const auto& r : s->Relays) nodes.push_back(r.NodeID);
    EXPECT_EQ(nodes, c.nodes) << c.what;
    EXPECT_EQ(s->ReceiverRelayTicket, c.ticket) << c.what;
  }
}

// A status call that fails counts as "not confirmed", so the unpaired session goes although its
// pairing time is still running. The other one stays because of its unfinished transfer, despite
// an expired pairing time.
TEST_F(SessionServiceTest, UnreachableServiceRemovesUnconfirmedSessionsOnly) {
  box.config.serviceURL = loopbackConfig(tmp.path()).serviceURL;  // a port nobody serves
  // The app from SetUp was configured with the running service, so a new one is built from the
  // changed configuration before any session is added.
  a = box.newApp();
  add("unpaired-01", kHour, 2 * kHour);
  add("unfinished-1", -kHour, kHour);
  a->sessions.manualResumeTransfers["unfinished-1"].insert("transfer-0001");
  restoreSessions(a->sessions);
  EXPECT_EQ(a->sessions.sessions.count("unpaired-01"), 0u);
  ASSERT_EQ(a->sessions.sessions.count("unfinished-1"), 1u);
  // A failed registration keeps what the session had.
  EXPECT_EQ(a->sessions.sessions["unfinished-1"]->ReceiverRelayTicket, "old-ticket");
  EXPECT_EQ(idsInFile(), std::vector<std::string>{"unfinished-1"});
}

// The running receiver's stream services ask the service for the sender token and mark the
// session paired.
TEST_F(SessionServiceTest, ManualStreamWithTheConfirmedTokenReachesTheReceiveContext) {
  // Set before startListener, so that the first accepted stream already gets a recording context.
  a->stream.services.newRxContext = [this](StreamStart st) { return contexts.make(*a, st); };
  auto s = add("session-0001", kHour, 2 * kHour);
  add("session-0002", kHour, 2 * kHour);
  service.status("session-0001", {200, R"({"paired":true,"senderToken":"sender-secret"})"});
  service.status("session-0002", {200, R"({"paired":false,"senderToken":"sender-secret"})"});
  ASSERT_TRUE(startListener(a->stream).ok());

  struct Case {
    const char* what;
    const char* sessionID;
    const char* token;
    bool accepted;
  };
  // The confirmed token must come last: the refused cases check that session-0001 is still
  // unpaired, and the accepted one pairs it.
  const Case cases[] = {
      {"wrong token", "session-0001", "sender-wrong", false},
      {"service says not paired", "session-0002", "sender-secret", false},
      {"unknown session", "session-0003", "sender-secret", false},
      {"confirmed token", "session-0001", "sender-secret", true},
  };
  for (const auto& c : cases) {
    auto sender = TestSender::connect(a->listeners.listenPort);
    ASSERT_TRUE(sender.ok()) << c.what;
    ASSERT_TRUE(sender->sendRaw(sender->manualHandshake(c.sessionID, c.token)).ok()) << c.what;
    // A refused handshake shows as a failed readAck, not as a failed send.
    auto ack = sender->readAck(c.sessionID, a->priv.publicKey);
    EXPECT_EQ(ack.ok(), c.accepted) << c.what;
    if (!c.accepted) {
      // Stream threads work on the same sessions while the listener runs, so Paired is read under
      // the store's lock.
      std::lock_guard lock(a->sessions.mu);
      EXPECT_FALSE(s->Paired) << c.what;
      continue;
    }
    ASSERT_TRUE(sender->sendRecord(21, asBytes("{}")).ok());
    // The record arrives on a stream thread, so the test waits up to five seconds before it looks
    // at the snapshot.
    ASSERT_TRUE(contexts.waitRecords(1, std::chrono::seconds(5)));
    EXPECT_EQ(contexts.snapshot().at(0).sessionID, "session-0001");
    std::lock_guard lock(a->sessions.mu);
    EXPECT_TRUE(s->Paired);
  }
  EXPECT_NE(readFile(tmp.path() / "Logs" / "pelicove.log")
                .find("manual session paired session=session-0001"),
            std::string::npos);
}

}  // namespace
}  // namespace pelicove::testing
