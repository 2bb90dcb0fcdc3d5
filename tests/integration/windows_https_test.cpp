// The Windows HTTPS client (WinHTTP) and TLS client (Schannel) against the Linux build's
// development service and relay node, which tests/windows/with_devservice.sh starts on loopback
// and names in the environment; without it every case is skipped. The script runs the program
// twice: once with the service's CA in the user's Root store, once without, since the system's
// chain engine reads that store once per process.
#ifdef _WIN32

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "platform/https_client.h"
#include "platform/tls.h"
#include "root_store.h"

namespace pelicove::testing {
namespace {

using platform::HttpRequest;
using platform::HttpsClient;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// What the script passes: the service's URL with the host "localhost" (the name its certificate
// carries; Wine matches no IP address), its CA, a CA that signed nothing of it, and the relay.
struct Service {
  std::string url = env("PELICOVE_TEST_SERVICE_URL");
  std::string caFile = env("PELICOVE_TEST_CA_FILE");
  std::string otherCaFile = env("PELICOVE_TEST_OTHER_CA_FILE");
  // Another name of this machine that leads to the service; empty when there is none.
  std::string otherHost = env("PELICOVE_TEST_OTHER_HOST");
  int relayPort = std::atoi(env("PELICOVE_TEST_RELAY_PORT").c_str());
  bool caInRootStore = env("PELICOVE_TEST_ROOT_STORE") == "with";
  bool present() const { return !url.empty() && !caFile.empty() && relayPort > 0; }
};

const Service& service() {
  static const Service s;
  return s;
}

// Adds the service's CA to the user's Root store, or takes it out again.
::testing::AssertionResult setRootStoreTrust(bool trusted) {
  const auto st = testing::setRootStoreTrust(service().caFile, trusted);
  if (!st) return ::testing::AssertionFailure() << st.error();
  return ::testing::AssertionSuccess();
}

// Windows names a refused certificate; Wine reports a failed handshake.
bool refusedAtHandshake(const std::string& error) {
  return error.find("certificate not trusted") != std::string::npos ||
         error.find("TLS handshake failed") != std::string::npos;
}

HttpRequest request(const std::string& method, const std::string& path,
                    std::optional<std::string> body = std::nullopt) {
  HttpRequest r;
  r.method = method;
  r.url = service().url + path;
  r.body = std::move(body);
  if (r.body) r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

// A session creation the service accepts: a public key of 32 bytes, no candidates.
std::string sessionCreateBody() {
  return R"({"receiverPublicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","candidates":[],)"
         R"("receiverName":"Windows test"})";
}

class WindowsServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (service().present()) {
      ASSERT_TRUE(setRootStoreTrust(service().caInRootStore));
    }
  }
  static void TearDownTestSuite() {
    if (service().present()) {
      EXPECT_TRUE(setRootStoreTrust(false));
    }
  }
  void SetUp() override {
    if (!service().present()) GTEST_SKIP() << "no development service in the environment";
  }
  static bool runsWithRootStore(bool with) { return service().caInRootStore == with; }

  // Tells the service how to answer the next call of a path.
  void scriptReply(const std::string& path, int status, const std::string& body) {
    json::OrderedJson j;
    j["path"] = path;
    j["status"] = status;
    j["body"] = body;
    auto done = trusted_.send(request("POST", "/admin/next-reply", json::encodeCompact(j)));
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_EQ(done->status, 204);
  }

  size_t sessionCount() {
    auto listed = trusted_.send(request("GET", "/admin/sessions"));
    EXPECT_TRUE(listed.ok()) << (listed.ok() ? "" : listed.error());
    if (!listed) return 0;
    auto parsed = json::parse(listed->body);
    return parsed && parsed->is_array() ? parsed->size() : 0;
  }

  HttpsClient trusted_{10s, ""};
};

TEST_F(WindowsServiceTest, SendsRequestsAndReadsRepliesWithTheirDate) {
  if (!runsWithRootStore(true)) GTEST_SKIP() << "runs with the CA in the Root store";
  auto created = trusted_.send(request("POST", "/api/v5/session", sessionCreateBody()));
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_EQ(created->status, 201) << created->body;
  auto session = json::parse(created->body);
  ASSERT_TRUE(session.ok());
  const std::string id = session->value("id", "");
  const std::string token = session->value("receiverToken", "");
  ASSERT_FALSE(id.empty());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(static_cast<double>(created->dateUnixSeconds), static_cast<double>(now), 300.0);

  // The header reaches the service: without it the status call is refused.
  auto status = request("GET", "/api/v5/session/" + id + "/receiver/status");
  auto refused = trusted_.send(status);
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_NE(refused->status, 200);
  status.headers.push_back({"Authorization", "Bearer " + token});
  auto polled = trusted_.send(status);
  ASSERT_TRUE(polled.ok()) << polled.error();
  EXPECT_EQ(polled->status, 200);
  auto paired = json::parse(polled->body);
  ASSERT_TRUE(paired.ok()) << polled->body;
  EXPECT_EQ(paired->value("paired", true), false);
}

TEST_F(WindowsServiceTest, ReadsBodiesOnlyUpToTheirLimit) {
  if (!runsWithRootStore(true)) GTEST_SKIP() << "runs with the CA in the Root store";
  struct Case {
    const char* name;
    int status;
    size_t n;
    size_t limit;
    bool truncate;
    bool ok;
    size_t bodySize;
  };
  const Case cases[] = {
      {"exactly the limit", 200, 1000, 1000, false, true, 1000},
      {"one byte over", 200, 1001, 1000, false, false, 0},
      {"far over, stops reading", 200, 3 << 20, 64 << 10, false, false, 0},
      {"over, cut when asked", 200, 40000, 32768, true, true, 32768},
      {"error body is cut, not failed", 500, 10000, 100, false, true, 4096},
      {"short error body kept whole", 404, 12, 100, false, true, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptReply("/api/dev/limit", c.status, std::string(c.n, 'x'));
    auto r = request("GET", "/api/dev/limit");
    r.bodyLimit = c.limit;
    r.truncateBody = c.truncate;
    auto reply = trusted_.send(r);
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body.size(), c.bodySize);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find("too large"), std::string::npos) << reply.error();
    }
  }
  // The client is still good for the next request after the cut ones.
  auto after = trusted_.send(request("GET", "/api/v5/update/windows?version=0.6.51"));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->status, 200);
}

TEST_F(WindowsServiceTest, RefusesWhatItCannotDoSafely) {
  if (!runsWithRootStore(true)) GTEST_SKIP() << "runs with the CA in the Root store";
  struct Case {
    const char* name;
    std::string url;
    std::string caFile;
    std::string systemRoots;
    const char* errorPart;
  };
  std::vector<Case> cases = {
      {"plain http", "http://localhost:9/", "", "", "only https"},
      {"unreadable extra roots", service().url + "/", service().caFile + ".missing", "",
       "extra trusted roots"},
      {"a stand-in for the system's roots", service().url + "/", "", service().caFile,
       "not available on Windows"},
      {"nobody listening", "https://localhost:9/", "", "", "cannot connect"},
  };
  if (!service().otherHost.empty()) {
    std::string url = service().url;
    url.replace(url.find("localhost"), 9, service().otherHost);
    cases.push_back(
        {"a name the certificate does not carry", url + "/api/v5/session", "", "", nullptr});
  }
  const size_t before = sessionCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsClient client(5s, c.caFile, c.systemRoots);
    HttpRequest r;
    r.method = "POST";
    r.url = c.url;
    r.body = sessionCreateBody();
    auto reply = client.send(r);
    ASSERT_FALSE(reply.ok()) << reply->status;
    if (c.errorPart != nullptr) {
      EXPECT_NE(reply.error().find(c.errorPart), std::string::npos) << reply.error();
    } else {
      EXPECT_TRUE(refusedAtHandshake(reply.error())) << reply.error();
    }
    EXPECT_NE(reply.error().find(c.url), std::string::npos) << reply.error();
  }
  EXPECT_EQ(sessionCount(), before) << "a refused request reached the service";
}

// The extra roots file is not handed to WinHTTP: without the CA in the Root store the service is
// refused at the handshake, before any header leaves.
TEST_F(WindowsServiceTest, ExtraRootsAloneDoNotMakeTheServiceTrusted) {
  if (!runsWithRootStore(false)) GTEST_SKIP() << "runs without the CA in the Root store";
  for (const std::string& caFile : {std::string(), service().caFile}) {
    SCOPED_TRACE(caFile.empty() ? "no extra roots" : "service's CA as extra roots");
    HttpsClient client(5s, caFile);
    auto reply = client.send(request("POST", "/api/v5/session", sessionCreateBody()));
    ASSERT_FALSE(reply.ok()) << reply->status;
    EXPECT_TRUE(refusedAtHandshake(reply.error())) << reply.error();
  }
}

// The relay node's exchange: "PLR5" for a receiver's tunnel, "PLP5" for a phone, then the ticket.
Bytes relayHeader(std::string_view magic, const std::string& ticket) {
  Bytes out(magic.begin(), magic.end());
  out.push_back(static_cast<uint8_t>(ticket.size() >> 8));
  out.push_back(static_cast<uint8_t>(ticket.size() & 0xFF));
  out.insert(out.end(), ticket.begin(), ticket.end());
  return out;
}

Result<platform::ConnPtr> dialRelayNode(const platform::TlsContextPtr& tls,
                                        const std::string& serverName) {
  return platform::dialTls("127.0.0.1", service().relayPort, serverName, tls, 5s);
}

// The first byte the node answers, or the read's error.
Result<uint8_t> answerOf(platform::Conn& conn, std::chrono::milliseconds wait) {
  conn.setReadDeadline(platform::SteadyClock::now() + wait);
  uint8_t b = 0;
  if (auto st = conn.readFull({&b, 1}); !st) return st.takeError();
  return b;
}

TEST_F(WindowsServiceTest, TlsClientVerifiesTheRelayNode) {
  const bool root = service().caInRootStore;
  struct Case {
    const char* name;
    std::string caFile;
    std::string systemRoots;
    std::string serverName;
    bool ok;
    const char* errorPart;
  };
  std::vector<Case> cases = {
      {"the node's CA as extra roots", service().caFile, "", "localhost", true, nullptr},
      {"the system's roots alone", "", "", "localhost", root, "certificate verify failed"},
      {"a name the certificate does not carry", service().caFile, "", "relay.example", false,
       "hostname mismatch"},
      {"the address the certificate carries", service().caFile, "", "127.0.0.1", true, nullptr},
      {"an address it does not carry", service().caFile, "", "127.0.0.2", false,
       "address mismatch"},
  };
  if (!service().otherCaFile.empty()) {
    cases.push_back({"another CA as extra roots", service().otherCaFile, "", "localhost", root,
                     "certificate verify failed"});
    // The Root store holds the node's CA, but the stand-in replaces the system's roots.
    cases.push_back({"a stand-in for the system's roots", service().otherCaFile,
                     service().otherCaFile, "localhost", false, "certificate verify failed"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = platform::tlsClientContext(c.caFile, c.systemRoots);
    ASSERT_TRUE(tls.ok()) << tls.error();
    auto conn = dialRelayNode(*tls, c.serverName);
    if (!c.ok) {
      ASSERT_FALSE(conn.ok());
      EXPECT_NE(conn.error().find(c.errorPart), std::string::npos) << conn.error();
      continue;
    }
    ASSERT_TRUE(conn.ok()) << conn.error();
    // Records flow both ways: the node reads the header and refuses the unknown ticket.
    ASSERT_TRUE((*conn)->writeAll(relayHeader("PLR5", "rrt_unknown")).ok());
    auto answer = answerOf(**conn, 10s);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, 0);
    std::array<uint8_t, 4> rest{};
    auto end = (*conn)->readSome(rest);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), platform::kEndOfStream);
  }
}

// A server that accepts and then says nothing: the HTTPS request and the TLS dial end at their
// time limits, not at the system's far longer ones.
TEST_F(WindowsServiceTest, StalledServersEndAtTheTimeLimit) {
  auto listener = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  std::vector<platform::ConnPtr> held;
  std::thread acceptor([&] {
    while (auto c = (*listener)->accept()) held.push_back(*c);
  });
  const int port = (*listener)->port();
  struct Case {
    const char* name;
    std::function<std::string()> attempt;
  };
  const Case cases[] = {
      {"https request",
       [port] {
         HttpsClient client(300ms, "");
         HttpRequest r;
         r.url = "https://localhost:" + std::to_string(port) + "/";
         auto reply = client.send(r);
         return reply.ok() ? std::string("answered") : reply.error();
       }},
      {"tls dial",
       [port] {
         auto tls = platform::tlsClientContext(service().caFile);
         if (!tls) return tls.error();
         auto conn = platform::dialTls("127.0.0.1", port, "localhost", *tls, 300ms);
         return conn.ok() ? std::string("answered") : conn.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = platform::SteadyClock::now();
    const std::string error = c.attempt();
    EXPECT_LT(platform::SteadyClock::now() - started, 3s);
    EXPECT_TRUE(error.find("timed out") != std::string::npos ||
                error.find(platform::kTimeout) != std::string::npos)
        << error;
  }
  (*listener)->close();
  acceptor.join();
  for (auto& c : held) c->close();
}

TEST_F(WindowsServiceTest, TlsServerSideIsRefused) {
  auto ctx = platform::tlsServerContext("cert.pem", "key.pem");
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error(), "tls: server side is not available on Windows");
}

class WindowsRelayTest : public WindowsServiceTest {
 protected:
  void SetUp() override {
    WindowsServiceTest::SetUp();
    if (IsSkipped()) return;
    if (!runsWithRootStore(true)) GTEST_SKIP() << "runs with the CA in the Root store";
    auto tls = platform::tlsClientContext(service().caFile);
    ASSERT_TRUE(tls.ok()) << tls.error();
    tls_ = *tls;
    // A trusted phone announced to the service, and the receiver's poll that finds it waiting.
    const std::string body =
        R"({"deviceId":"windows-0001","libraryId":"lib","authToken":"windows-test"})";
    auto announced = trusted_.send(request("POST", "/api/dev/phone/auto/announce", body));
    ASSERT_TRUE(announced.ok() && announced->status == 200)
        << (announced.ok() ? announced->body : announced.error());
    phoneTicket_ = json::parse(announced->body)->value("phoneRelayTicket", "");
    auto polled = trusted_.send(request("POST", "/api/v5/auto/relay/poll", body));
    ASSERT_TRUE(polled.ok() && polled->status == 200)
        << (polled.ok() ? polled->body : polled.error());
    receiverTicket_ = json::parse(polled->body)->value("receiverRelayTicket", "");
    ASSERT_FALSE(phoneTicket_.empty() || receiverTicket_.empty());
  }
  void TearDown() override {
    if (tls_) setRelay("normal", 0);
  }

  void setRelay(const std::string& mode, int refuseByte) {
    json::OrderedJson j;
    j["mode"] = mode;
    j["refuseByte"] = refuseByte;
    auto done = trusted_.send(request("POST", "/admin/relay", json::encodeCompact(j)));
    ASSERT_TRUE(done.ok() && done->status == 204) << (done.ok() ? done->body : done.error());
  }

  platform::ConnPtr tunnel(std::string_view magic, const std::string& ticket) {
    auto conn = dialRelayNode(tls_, "localhost");
    EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error());
    if (!conn) return nullptr;
    EXPECT_TRUE((*conn)->writeAll(relayHeader(magic, ticket)).ok());
    return *conn;
  }

  platform::TlsContextPtr tls_;
  std::string phoneTicket_;
  std::string receiverTicket_;
};

Bytes pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return out;
}

// Both directions at once, each far larger than one record, with the receiver's side read and
// written from two threads.
TEST_F(WindowsRelayTest, TunnelCarriesTheStreamBothWaysAtOnce) {
  auto receiver = tunnel("PLR5", receiverTicket_);
  ASSERT_TRUE(receiver);
  auto phone = tunnel("PLP5", phoneTicket_);
  ASSERT_TRUE(phone);
  for (auto* side : {&receiver, &phone}) {
    auto answer = answerOf(**side, 10s);
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(*answer, 1);
    (*side)->setReadDeadline(platform::SteadyClock::now() + 20s);
  }
  const Bytes up = pattern(1 << 20, 1);
  const Bytes down = pattern(300 * 1024, 2);
  auto upSent = std::async(std::launch::async, [&] { return phone->writeAll(up).ok(); });
  auto downSent = std::async(std::launch::async, [&] { return receiver->writeAll(down).ok(); });
  auto downGot = std::async(std::launch::async, [&] {
    Bytes got(down.size());
    return phone->readFull(got).ok() && got == down;
  });
  Bytes got(up.size());
  ASSERT_TRUE(receiver->readFull(got).ok());
  EXPECT_EQ(got, up);
  EXPECT_TRUE(upSent.get());
  EXPECT_TRUE(downSent.get());
  EXPECT_TRUE(downGot.get());

  // The phone's end ends the receiver's stream.
  phone->close();
  std::array<uint8_t, 16> buf{};
  auto end = receiver->readSome(buf);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), platform::kEndOfStream);
}

TEST_F(WindowsRelayTest, RefusingAndSilentNodes) {
  for (int refuseByte : {0, 2}) {
    SCOPED_TRACE(refuseByte);
    setRelay("refuse", refuseByte);
    auto conn = tunnel("PLR5", receiverTicket_);
    ASSERT_TRUE(conn);
    auto answer = answerOf(*conn, 10s);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, refuseByte);
  }

  setRelay("silent", 0);
  auto waiting = tunnel("PLR5", receiverTicket_);
  ASSERT_TRUE(waiting);
  auto answer = answerOf(*waiting, 300ms);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), platform::kTimeout);

  // A read without a deadline ends when another thread closes the connection.
  waiting->setReadDeadline(std::nullopt);
  auto closer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    waiting->close();
  });
  const auto started = platform::SteadyClock::now();
  std::array<uint8_t, 1> buf{};
  EXPECT_FALSE(waiting->readSome(buf).ok());
  EXPECT_LT(platform::SteadyClock::now() - started, 5s);
  closer.get();
  EXPECT_TRUE(waiting->isClosed());
}

}  // namespace
}  // namespace pelicove::testing

#endif  // _WIN32
