// The platform HTTPS client against cpp-httplib servers on loopback with test certificates.
#include "platform/https_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "test_tls.h"

namespace pelicove::testing {
namespace {

using platform::HttpRequest;
using platform::HttpsClient;
using namespace std::chrono_literals;

// Answers /bytes?n=N&status=S with N bytes of 'x'.
void serveBytes(httplib::SSLServer& s) {
  // Both parameters have to be in the URL: a missing one reads as an empty string, on which
  // std::stoi and std::stoul throw.
  s.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
  });
}

// Sets the URL alone, so the request keeps its default method, limits and headers unless the
// caller changes them.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  // A certificate set that could not be made is reported here by its own error. A fatal failure in
  // SetUp keeps the test body from running, so it does not show up as a puzzling TLS failure
  // later.
  void SetUp() override { ASSERT_TRUE(pki().error.empty()) << pki().error; }
  static const TestPki& pki() { return testPki(); }
};

// Each row pairs a server certificate with the two root files given to the client. A connection
// needs a certificate signed by a CA from either file and a matching host name. A named system
// roots file that is missing fails the request even when the extra CA would have been enough.
TEST_F(HttpsClientTest, TrustsOnlyTheRootsItIsGiven) {
  const auto& p = pki();
  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    std::filesystem::path caFile, systemRoots;
    bool ok;
  };
  const Case cases[] = {
      {"extra CA signs the server", p.serverCert, p.serverKey, p.caCert, {}, true},
      {"no extra CA", p.serverCert, p.serverKey, {}, {}, false},
      {"server signed by another CA", p.otherServerCert, p.otherServerKey, p.caCert, {}, false},
      {"trusted CA, other host name", p.wrongNameCert, p.wrongNameKey, p.caCert, {}, false},
      // The other CA stands in for the system's roots: the extra CA must add to them.
      {"system roots still trusted beside the extra CA", p.otherServerCert, p.otherServerKey,
       p.caCert, p.otherCaCert, true},
      {"extra CA beside system roots", p.serverCert, p.serverKey, p.caCert, p.otherCaCert, true},
      {"system roots alone", p.otherServerCert, p.otherServerKey, {}, p.otherCaCert, true},
      {"system roots file missing", p.serverCert, p.serverKey, p.caCert,
       p.caCert.parent_path() / "missing.pem", false},
      {"system roots alone, server of the test CA",
       p.serverCert,
       p.serverKey,
       {},
       p.otherCaCert,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate belongs to the server, so each row starts its own.
    TestHttpsServer server(c.cert, c.key);
    // The handler runs on a server thread while the test reads the count, hence the atomic.
    std::atomic<int> hits{0};
    server.server().Get("/", [&hits](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("hello", "text/plain");
    });
    ASSERT_TRUE(server.start());
    HttpsClient client(5s, c.caFile.string(), c.systemRoots.string());
    auto reply = client.send(get(server.baseURL() + "/"));
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "hello");
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find(server.baseURL()), std::string::npos) << reply.error();
      // No hit means that the client gave up during the TLS handshake, before any request was sent
      // over the untrusted connection.
      EXPECT_EQ(hits.load(), 0);
    }
  }
}

// Roots and connections are kept between requests: a kept connection, a new one after the server
// closed the last (the kept roots must still hold the extra CA), and from two threads at once.
TEST_F(HttpsClientTest, LaterRequestsTrustTheSameRoots) {
  for (bool closeEach : {false, true}) {
    SCOPED_TRACE(closeEach ? "server closes after each reply" : "server keeps connections");
    TestHttpsServer server(pki().serverCert, pki().serverKey);
    // With a maximum of one request per connection the server closes after every reply, so each
    // later request has to connect and verify again.
    if (closeEach) server.server().set_keep_alive_max_count(1);
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    ASSERT_TRUE(server.start());
    HttpsClient trusting(5s, pki().caCert.string());
    // This client trusts only the wrong CA and takes turns with the first. If roots or connections
    // were shared between clients, it would begin to succeed after the first client's request.
    HttpsClient other(5s, pki().otherCaCert.string());
    // The first round opens the connection. The other two show what happens with kept state.
    for (int i = 0; i < 3; ++i) {
      auto reply = trusting.send(get(server.baseURL() + "/"));
      ASSERT_TRUE(reply.ok()) << i << ": " << reply.error();
      EXPECT_EQ(reply->body, "hello");
      EXPECT_FALSE(other.send(get(server.baseURL() + "/")).ok()) << i;
    }
    // Counts successes from both threads. The join comes before the check, so neither result can
    // be missed.
    std::atomic<int> ok{0};
    std::thread t([&] { ok += trusting.send(get(server.baseURL() + "/")).ok() ? 1 : 0; });
    ok += trusting.send(get(server.baseURL() + "/")).ok() ? 1 : 0;
    t.join();
    EXPECT_EQ(ok.load(), 2);
  }
}

// A failed load of the roots is not kept: once the extra roots file appears, the next request of
// the client that failed trusts it (the App's one client lives the whole run), and so does a
// client made later.
TEST_F(HttpsClientTest, AFailedLoadOfRootsIsTriedAgainByTheNextRequest) {
  TestHttpsServer server(pki().serverCert, pki().serverKey);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  ASSERT_TRUE(server.start());
  TempDir dir;
  const auto extra = dir.path() / "extra.pem";
  // Creating a client with a missing roots file does not fail; the requests it sends do.
  HttpsClient early(5s, extra.string());
  EXPECT_FALSE(early.send(get(server.baseURL() + "/")).ok());
  // The second failure shows that a repeated attempt without the file still fails, so the later
  // success can only come from the file appearing.
  EXPECT_FALSE(early.send(get(server.baseURL() + "/")).ok());
  std::filesystem::copy_file(pki().caCert, extra);
  HttpsClient later(5s, extra.string());
  // `early` has failed twice and must recover by itself, while `later` reads the file for the
  // first time.
  for (const HttpsClient* client : {&early, &later}) {
    auto reply = client->send(get(server.baseURL() + "/"));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, "hello");
  }
}

// The connection kept after a request is close-on-exec, so no child process inherits it.
TEST_F(HttpsClientTest, KeptConnectionsAreClosedOnExec) {
  TestHttpsServer server(pki().serverCert, pki().serverKey);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  ASSERT_TRUE(server.start());
  // The client has to outlive the walk over the descriptors, as it holds the kept connection.
  HttpsClient client(5s, pki().caCert.string());
  ASSERT_TRUE(client.send(get(server.baseURL() + "/")).ok());
  int found = 0;
  // The server runs in this process too, so its listening socket and its end of the connection are
  // listed as well. The peer's port tells the client's end apart, and getpeername fails on
  // descriptors that are not connected sockets.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    // getpeername overwrites the length, so it is set afresh for every descriptor.
    socklen_t len = sizeof peer;
    // The client's end is the one whose peer is the server's port.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != server.port())
      continue;
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  // Without this the test would pass with nothing checked if the client kept no connection.
  EXPECT_GE(found, 1);
}

TEST_F(HttpsClientTest, ReadsBodiesOnlyUpToTheirLimit) {
  TestHttpsServer server(pki().serverCert, pki().serverKey);
  serveBytes(server.server());
  ASSERT_TRUE(server.start());
  HttpsClient client(10s, pki().caCert.string());

  struct Case {
    const char* name;
    int status;
    size_t n;
    size_t limit;
    bool truncate;
    bool ok;
    size_t bodySize;
  };
  // A successful reply over the limit fails unless truncation was asked for: 1001 bytes against
  // 1000 is an error, while 40,000 against 32,768 comes back cut to 32,768. An error status
  // follows another rule: its body is cut at 4096 bytes whatever the limit, so 10,000 bytes with a
  // limit of 100 give 4096, and 12 bytes stay whole.
  const Case cases[] = {
      {"exactly the limit", 200, 1000, 1000, false, true, 1000},
      {"one byte over", 200, 1001, 1000, false, false, 0},
      {"far over, stops reading", 200, 8 << 20, 64 << 10, false, false, 0},
      {"over, cut when asked", 200, 40000, 32768, true, true, 32768},
      {"empty body", 204, 0, 1000, false, true, 0},
      {"error body is cut, not failed", 500, 10000, 100, false, true, 4096},
      {"short error body kept whole", 404, 12, 100, false, true, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get(server.baseURL() + "/bytes?n=" + std::to_string(c.n) +
                 "&status=" + std::to_string(c.status));
    r.bodyLimit = c.limit;
    r.truncateBody = c.truncate;
    auto reply = client.send(r);
    if (c.ok) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body.size(), c.bodySize);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find("too large"), std::string::npos) << reply.error();
    }
  }
}

TEST_F(HttpsClientTest, OverallTimeoutEndsAStalledReply) {
  TestHttpsServer server(pki().serverCert, pki().serverKey);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    // The handler holds its reply far longer than the client's 300 ms, but not for ever, so a
    // server thread cannot hang if the release does not come.
    cv.wait_for(lock, 10s, [&] { return release; });
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.start());

  HttpsClient client(300ms, pki().caCert.string());
  EXPECT_EQ(client.timeout(), 300ms);
  auto reply = client.send(get(server.baseURL() + "/stall"));
  {
    std::lock_guard lock(mu);
    // The flag changes under the mutex so that the handler cannot miss the wake-up between testing
    // it and going to sleep. This happens before the assertions, since a failed ASSERT returns at
    // once and would leave the handler waiting.
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
}

TEST_F(HttpsClientTest, SendsMethodHeadersAndBodyAndFollowsNoRedirect) {
  TestHttpsServer server(pki().serverCert, pki().serverKey);
  std::atomic<int> targetHits{0};
  // Written on a server thread and read only after send has returned the reply, which the server
  // sends once the handler is done.
  std::string seen;
  server.server().Post("/echo", [&seen](const httplib::Request& req, httplib::Response& res) {
    seen = req.method + " " + req.get_header_value("X-Test") + " " +
           req.get_header_value("Content-Type") + " " + req.body;
    res.status = 201;
  });
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target");
  });
  server.server().Get("/target",
                      [&targetHits](const httplib::Request&, httplib::Response&) { ++targetHits; });
  ASSERT_TRUE(server.start());
  HttpsClient client(5s, pki().caCert.string());

  HttpRequest post;
  post.method = "POST";
  post.url = server.baseURL() + "/echo";
  post.headers = {{"X-Test", "yes"}, {"Content-Type", "application/json"}};
  post.body = std::string(200000, 'b');  // large enough for libcurl to consider "Expect"
  auto posted = client.send(post);
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ(posted->status, 201);
  // Compares the whole 200,000-byte body, so a shortened or repeated upload shows as well as a
  // lost header.
  EXPECT_EQ(seen, "POST yes application/json " + *post.body);

  auto moved = client.send(get(server.baseURL() + "/moved"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The redirect itself is the result: the caller gets the 302, and the untouched counter shows
  // that /target was not requested.
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(targetHits.load(), 0);
}

TEST_F(HttpsClientTest, RefusesWhatItCannotDoSafely) {
  TempDir dir;
  // A readable file without any certificate must fail with its own message, distinct from that of
  // a file that cannot be read.
  writeFile(dir.path() / "empty.pem", "no certificates here\n");
  struct Case {
    const char* name;
    std::string caFile;
    std::string url;
    const char* errorPart;
  };
  // The two rows about roots name a port where no server is expected, yet their errors speak of
  // the roots, so the roots are loaded before a connection matters. The part "onnect" matches the
  // word with either a capital or a small first letter.
  const Case cases[] = {
      {"plain http", "", "http://127.0.0.1:9/", "not supported"},
      {"unreadable extra roots", (dir.path() / "missing.pem").string(), "https://127.0.0.1:9/",
       "extra trusted roots"},
      {"extra roots without a certificate", (dir.path() / "empty.pem").string(),
       "https://127.0.0.1:9/", "no PEM certificate"},
      {"nobody listening", "", "https://127.0.0.1:9/", "onnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsClient client(2s, c.caFile);
    auto reply = client.send(get(c.url));
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find(c.errorPart), std::string::npos) << reply.error();
  }
}

}  // namespace
}  // namespace pelicove::testing
