// The relay node: a receiver's tunnel and a phone's connection meet by their tickets, both hear
// 1, and bytes then flow both ways; a tunnel the node will not serve hears anything but 1.
#include <gtest/gtest.h>

#include <future>

#include "common/https_client.h"
#include "devkit_harness.h"
#include "phone/phone_stream.h"
#include "platform/crypto.h"
#include "platform/tls.h"

namespace pelicove::testing {
namespace {

class RelayNodeTest : public DevkitTest {
 protected:
  // The receiver's side: TLS, "PLR5" and the ticket; the answer is left to the caller.
  platform::ConnPtr tunnel(const std::string& ticket) {
    auto tls = platform::tlsClientContext(service->caFile());
    EXPECT_TRUE(tls.ok());
    // Dials the loopback address but checks the certificate against the name "localhost".
    auto conn = platform::dialTls("127.0.0.1", service->relayPort(), "localhost", *tls, 5s);
    EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error());
    // The failure is already noted; null lets the caller stop with its own assertion.
    if (!conn) return nullptr;
    Bytes head = tunnelHeader(ticket);
    EXPECT_TRUE((*conn)->writeAll(head).ok());
    (*conn)->setReadDeadline(platform::SteadyClock::now() + 10s);
    return *conn;
  }

  // Returns only when the relay has answered, so without a waiting tunnel it blocks for up to 10
  // seconds. A test in which the phone comes first has to run it on another thread.
  Result<platform::ConnPtr> joinAsPhone(const std::string& ticket) {
    auto tls = platform::tlsClientContext(service->caFile());
    if (!tls) return tls.takeError();
    phone::ConnectTimeouts t;
    t.relayJoin = 10s;
    return phone::connectEndpoint(
        phone::Endpoint::viaRelay("127.0.0.1", service->relayPort(), "localhost", ticket), *tls, t);
  }

  // A session with a paired phone: the receiver's and the phone's relay tickets.
  std::pair<std::string, std::string> pairedTickets() {
    // Each call makes a new session and overwrites created, so no round meets tickets used in an
    // earlier one.
    created = createSession();
    auto p = openPhone("phone", false);
    auto paired = p->pair(created.pairingURI);
    EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error());
    return {created.receiverRelayTicket, p->state().Session.PhoneRelayTicket};
  }

  static uint8_t firstByte(platform::Conn& c) {
    // A starting value none of the tests expects, so a failed read cannot pass for an answer of 0,
    // 1 or 2.
    uint8_t b = 0xEE;
    EXPECT_TRUE(c.readFull({&b, 1}).ok());
    return b;
  }

  // Sends random bytes one way and compares them in full, so lost, repeated or reordered data
  // shows.
  static void expectCarries(platform::Conn& from, platform::Conn& to, size_t size) {
    Bytes sent(size);
    ASSERT_TRUE(platform::randomFill(sent).ok());
    // Written on a second thread because a megabyte may not fit in the buffers along the way:
    // writeAll could then block until the other end is read, which this thread does.
    auto writer = std::async(std::launch::async, [&] { return from.writeAll(sent).ok(); });
    Bytes got(size);
    to.setReadDeadline(platform::SteadyClock::now() + 10s);
    ASSERT_TRUE(to.readFull(got).ok());
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(got, sent);
  }
};

TEST_F(RelayNodeTest, JoinsTunnelAndPhoneAndPipesBothWaysWhicheverComesFirst) {
  for (bool receiverFirst : {true, false}) {
    SCOPED_TRACE(receiverFirst ? "tunnel first" : "phone first");
    auto [receiverTicket, phoneTicket] = pairedTickets();
    platform::ConnPtr tunnelConn;
    // Begins as a failure and is replaced in either branch.
    Result<platform::ConnPtr> phoneConn = fail("not joined");
    if (receiverFirst) {
      tunnelConn = tunnel(receiverTicket);
      // Waiting for the first side to be parked at the relay makes the order certain. Without it,
      // both rounds might test the same one.
      ASSERT_TRUE(waitUntil([&] { return service->relay().waiting() == 1; }));
      phoneConn = joinAsPhone(phoneTicket);
    } else {
      auto joining = std::async(std::launch::async, [&] { return joinAsPhone(phoneTicket); });
      ASSERT_TRUE(waitUntil([&] { return service->relay().waiting() == 1; }));
      tunnelConn = tunnel(receiverTicket);
      phoneConn = joining.get();
    }
    ASSERT_TRUE(phoneConn.ok()) << phoneConn.error();
    ASSERT_TRUE(tunnelConn);
    // The tunnel's answer must be taken off before data flows, or it would be read as the first
    // byte sent. The phone's own 1 was already consumed while joining.
    EXPECT_EQ(firstByte(*tunnelConn), 1);
    expectCarries(**phoneConn, *tunnelConn, 1 << 20);
    expectCarries(*tunnelConn, **phoneConn, 300 * 1024);
    // One side ending ends the other.
    (*phoneConn)->close();
    std::array<uint8_t, 16> buf{};
    // The read must end with a proper end of stream, not with the 10-second deadline.
    auto end = tunnelConn->readSome(buf);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), platform::kEndOfStream);
    tunnelConn->close();
    // The next round counts from zero again, so its wait for 1 cannot be met by a leftover of this
    // one.
    EXPECT_TRUE(waitUntil([&] { return service->relay().waiting() == 0; }));
  }
}

TEST_F(RelayNodeTest, RefusedTunnelsHearAByteOtherThanOne) {
  auto [receiverTicket, phoneTicket] = pairedTickets();
  struct Case {
    const char* name;
    std::string ticket;
    devservice::RelayBehaviour behaviour;
    uint8_t answer;
  };
  const Case cases[] = {
      {"unknown ticket", "rrt_unknown", {}, 0},
      {"the phone's ticket on the receiver's side", phoneTicket, {}, 0},
      {"refusing node", receiverTicket, {devservice::RelayMode::refuse, 2}, 2},
      {"refusing node answering 0", receiverTicket, {devservice::RelayMode::refuse, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, the default included, because the behaviour belongs to the running
    // service and not to one connection.
    service->state().setRelayBehaviour(c.behaviour);
    auto conn = tunnel(c.ticket);
    ASSERT_TRUE(conn);
    EXPECT_EQ(firstByte(*conn), c.answer);
    std::array<uint8_t, 4> buf{};
    EXPECT_FALSE(conn->readSome(buf).ok()) << "the node closes after refusing";
  }
  // A refused tunnel must not stay behind as a waiting one that a phone could later be joined to.
  EXPECT_EQ(service->relay().waiting(), 0u);
}

TEST_F(RelayNodeTest, SilentNodeKeepsTheTunnelWithoutAnAnswer) {
  auto [receiverTicket, phoneTicket] = pairedTickets();
  service->state().setRelayBehaviour({devservice::RelayMode::silent, 0});
  auto answer = tunnelAnswer(receiverTicket, 300ms);
  ASSERT_FALSE(answer.ok());
  // A timeout rather than an end of stream shows that the node held the connection open.
  EXPECT_EQ(answer.error(), platform::kTimeout);
}

TEST_F(RelayNodeTest, AnnouncedTrustedPhoneMeetsTheReceiverOnceThroughThePoll) {
  // The phone announces and the receiver polls with the same three members, which is how the
  // service brings the two together.
  const std::string request =
      json::encodeCompact({{"deviceId", "phone-0001"}, {"libraryId", "lib"}, {"authToken", "t"}});
  auto announced = tools::httpsJson("POST", service->baseURL() + "/api/dev/phone/auto/announce",
                                    request, service->caFile());
  ASSERT_TRUE(announced.ok() && announced->status == 200);
  auto phoneTicket = json::parse(announced->body)->value("phoneRelayTicket", "");
  auto polled = tools::httpsJson("POST", service->baseURL() + "/api/v5/auto/relay/poll", request,
                                 service->caFile());
  ASSERT_TRUE(polled.ok() && polled->status == 200);
  auto receiverTicket = json::parse(polled->body)->value("receiverRelayTicket", "");

  auto tunnelConn = tunnel(receiverTicket);
  // The tunnel must be the one waiting before the phone joins, so that the join completes at once
  // on this thread.
  ASSERT_TRUE(waitUntil([&] { return service->relay().waiting() == 1; }));
  auto phoneConn = joinAsPhone(phoneTicket);
  ASSERT_TRUE(phoneConn.ok()) << phoneConn.error();
  EXPECT_EQ(firstByte(*tunnelConn), 1);
  expectCarries(**phoneConn, *tunnelConn, 4096);

  // The same request that got a ticket before now gets nothing: joining, not polling, ends the
  // phone's wait.
  auto again = tools::httpsJson("POST", service->baseURL() + "/api/v5/auto/relay/poll", request,
                                service->caFile());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, 204) << "a joined phone is no longer waiting";
}

}  // namespace
}  // namespace pelicove::testing
