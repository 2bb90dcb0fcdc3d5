// The network seams' contract on loopback, the same on every system: connections keep their
// deadlines per direction, close() from another thread ends a blocked call with the shared
// texts, listeners hold their port alone, addresses read and write as the candidates expect,
// and a second start's show request reaches the receiver of its folder only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/conn.h"
#include "platform/ip_text.h"
#include "platform/net_interfaces.h"
#include "platform/show_requests.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

using namespace std::chrono_literals;

struct Pair {
  ListenerPtr listener;
  ConnPtr client;
  ConnPtr server;
};

Pair connectedPair(const std::string& host = "127.0.0.1") {
  Pair p;
  auto listener = listenTcp(host, 0);
  EXPECT_TRUE(listener.ok()) << listener.error();
  if (!listener) return p;
  p.listener = *listener;
  auto client = dialTcp(host, p.listener->port(), 2s);
  EXPECT_TRUE(client.ok()) << client.error();
  if (!client) return p;
  p.client = *client;
  auto server = p.listener->accept();
  EXPECT_TRUE(server.ok()) << server.error();
  if (server) p.server = *server;
  return p;
}

std::string readText(Conn& c, size_t n) {
  std::string out(n, '\0');
  auto st = c.readFull(std::span(reinterpret_cast<uint8_t*>(out.data()), n));
  return st ? out : "<" + st.error() + ">";
}

Status writeText(Conn& c, std::string_view text) {
  return c.writeAll(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(TcpConn, BytesFlowBothWaysOverIPv4AndIPv6) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    auto p = connectedPair(host);
    ASSERT_TRUE(p.server);
    p.client->setStreamOptions();
    p.server->setStreamOptions();
    EXPECT_TRUE(p.client->isPlainTcp());
    const std::string big(3 << 20, 'x');  // more than the socket buffers hold
    std::thread writer([&] { EXPECT_TRUE(writeText(*p.client, big).ok()); });
    EXPECT_EQ(readText(*p.server, big.size()), big);
    writer.join();
    ASSERT_TRUE(writeText(*p.server, "back").ok());
    EXPECT_EQ(readText(*p.client, 4), "back");
    const std::string local = std::string(host) == "::1" ? "[::1]:" : "127.0.0.1:";
    EXPECT_EQ(p.server->remoteAddress().rfind(local, 0), 0u) << p.server->remoteAddress();
    EXPECT_EQ(p.client->remoteAddress(), local + std::to_string(p.listener->port()));
  }
}

// How a read or write ends is told apart by its text alone.
TEST(TcpConn, EndsOfStreamDeadlinesAndCloseHaveTheSharedTexts) {
  {
    auto p = connectedPair();
    ASSERT_TRUE(p.server);
    p.server->setReadDeadline(SteadyClock::now() + 100ms);
    uint8_t b[1];
    auto timedOut = p.server->readSome(b);
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error(), kTimeout);
    // A deadline that has passed still lets bytes that are there through, and a new one applies.
    ASSERT_TRUE(writeText(*p.client, "a").ok());
    p.server->setReadDeadline(std::nullopt);
    EXPECT_EQ(readText(*p.server, 1), "a");

    // The peer's half close is the end of the stream; this side may still answer.
    p.client->closeWrite();
    auto ended = p.server->readSome(b);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), kEndOfStream);
    ASSERT_TRUE(writeText(*p.server, "bye").ok());
    EXPECT_EQ(readText(*p.client, 3), "bye");
  }
  {
    // A write that cannot go on ends at its own deadline while a read waits without one.
    auto p = connectedPair();
    ASSERT_TRUE(p.server);
    std::atomic<bool> readEnded{false};
    std::string readError;
    std::thread reader([&] {
      uint8_t b[1];
      auto r = p.client->readSome(b);
      readError = r ? "read a byte" : r.error();
      readEnded = true;
    });
    p.client->setWriteDeadline(SteadyClock::now() + 200ms);
    const std::string chunk(1 << 20, 'w');
    Status st;
    for (int i = 0; i < 256 && st.ok(); ++i) st = writeText(*p.client, chunk);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), kTimeout);
    EXPECT_FALSE(readEnded.load()) << "the read keeps its own deadline";
    // close() from this thread ends the read waiting on the other.
    p.client->close();
    reader.join();
    EXPECT_EQ(readError, kClosed);
    EXPECT_TRUE(p.client->isClosed());
    p.client->close();  // twice is harmless
    uint8_t b[1];
    EXPECT_EQ(p.client->readSome(b).error(), kClosed);
    EXPECT_EQ(writeText(*p.client, "x").error(), kClosed);
  }
}

TEST(TcpListener, CloseEndsABlockedAcceptAndThePortIsHeldAlone) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    auto listener = listenTcp(host, 0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    const int port = (*listener)->port();
    EXPECT_GT(port, 0);
    EXPECT_FALSE(listenTcp(host, port).ok()) << "a second listener on a port in use";

    std::string acceptError;
    std::thread acceptor([&] {
      auto c = (*listener)->accept();
      acceptError = c ? "accepted" : c.error();
    });
    std::this_thread::sleep_for(50ms);
    (*listener)->close();
    acceptor.join();
    EXPECT_EQ(acceptError, kClosed);
    EXPECT_FALSE(dialTcp(host, port, 1s).ok()) << "nothing listens after close";
  }
  // The IPv6 listener leaves IPv4 alone.
  auto v6 = listenTcp("::", 0);
  ASSERT_TRUE(v6.ok()) << v6.error();
  EXPECT_FALSE(dialTcp("127.0.0.1", (*v6)->port(), 1s).ok());
  EXPECT_FALSE(listenTcp("not an address", 0).ok());
  EXPECT_EQ(listenTcp("127.0.0.1", 65536).error(), "listen: invalid port 65536");
}

TEST(IpText, ReadsOnlyWholeAddressesAndWritesTheCanonicalForm) {
  struct V4 {
    const char* text;
    bool valid;
  };
  const V4 v4[] = {{"192.168.1.1", true}, {"0.0.0.0", true},   {"255.255.255.255", true},
                   {"256.1.1.1", false},  {"1.2.3", false},    {"01.2.3.4", false},
                   {" 1.2.3.4", false},   {"1.2.3.4 ", false}, {"0x1.2.3.4", false},
                   {"1.2.3.4.5", false},  {"", false},         {"::1", false}};
  for (const auto& c : v4) {
    EXPECT_EQ(parseIPv4Text(c.text).has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(ipv4Text(*parseIPv4Text(c.text)), c.text);
    }
  }
  // Outside output (a helper program's report) may hold a NUL; the text is all of it.
  EXPECT_FALSE(parseIPv4Text(std::string_view("1.2.3.4\0junk", 12)));
  EXPECT_FALSE(parseIPv6Text(std::string_view("::1\0junk", 8)));

  struct V6 {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const V6 v6[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"fe80:0:0:0:0:0:0:1", "fe80::1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"fd12:3456::789a", "fd12:3456::789a"},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"12345::", nullptr},
      {"[::1]", nullptr},
      {"fe80::1%1", nullptr},
      {"1.2.3.4", nullptr},
      {"", nullptr},
  };
  for (const auto& c : v6) {
    auto b = parseIPv6Text(c.text);
    ASSERT_EQ(b.has_value(), c.canonical != nullptr) << c.text;
    if (b) {
      EXPECT_EQ(ipv6Text(*b), c.canonical) << c.text;
    }
  }
}

// The candidates skip loopback interfaces by their flag, not by their address.
TEST(NetworkInterfaces, TheLoopbackInterfaceIsListedAsSuch) {
  const Bytes localhost{127, 0, 0, 1};
  bool found = false;
  for (const auto& i : networkInterfaces()) {
    for (const auto& a : i.addresses) EXPECT_TRUE(a.size() == 4 || a.size() == 16) << i.name;
    if (std::find(i.addresses.begin(), i.addresses.end(), localhost) == i.addresses.end()) continue;
    found = true;
    EXPECT_TRUE(i.loopback) << i.name;
    EXPECT_TRUE(i.up) << i.name;
    EXPECT_FALSE(i.name.empty());
  }
  EXPECT_TRUE(found);
}

TEST(ShowRequestChannel, ARequestReachesTheReceiverOfItsFolderOnly) {
  testing::TempDir tmp;
  const auto mine = tmp.path() / "a" / "receiver.sock";
  const auto other = tmp.path() / "b" / "receiver.sock";
  std::filesystem::create_directories(mine.parent_path());
  std::filesystem::create_directories(other.parent_path());
  std::atomic<int> shown{0};
  auto listener = listenForShowRequests(mine, [&] { ++shown; });
  ASSERT_TRUE(listener.ok()) << listener.error();
  for (int i = 1; i <= 2; ++i) {
    const Status st = requestShow(mine, 3s);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(shown, i);
  }
  EXPECT_FALSE(requestShow(other, 3s).ok());
  listener->reset();
  EXPECT_FALSE(requestShow(mine, 3s).ok()) << "the channel goes with its listener";
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace pelicove::platform
