// The receiver's own relay tunnels against the development relay node: a manual transfer through
// the relay, the dial's refusals, one loop per key, loops that end with their session and at
// shutdown, and a trusted phone met at the relay through the poll.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/shutdown.h"
#include "base/codec.h"
#include "common/https_client.h"
#include "devkit_harness.h"
#include "platform/random.h"
#include "runtime/fresh_pair.h"
#include "sessions/auto_relay_poll.h"
#include "sessions/relay_dial.h"
#include "sessions/relay_tunnels.h"
#include "sessions/session_store.h"
#include "stream/listener.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

class RelayTunnelTest : public DevkitTest {
 protected:
  void SetUp() override {
    DevkitTest::SetUp();
    startRecordedReceiver();
  }

  std::shared_ptr<localSession> sessionOf(const std::string& id) {
    std::lock_guard lock(receiver->sessions.mu);
    auto it = receiver->sessions.sessions.find(id);
    return it == receiver->sessions.sessions.end() ? nullptr : it->second;
  }

  // A session the phone paired with at the service, marked paired on the receiver as its
  // pairing watch does.
  std::shared_ptr<localSession> pairedSession(phone::Phone& p) {
    created = createSession();
    auto paired = p.pair(created.pairingURI);
    EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error());
    auto s = sessionOf(created.id);
    std::lock_guard lock(receiver->sessions.mu);
    s->Paired = true;
    return s;
  }

  std::unique_ptr<phone::Phone> relayPhone(const std::string& name = "phone") {
    auto o = phoneOptions(name);
    o.route = phone::Route::relay;
    auto p = phone::Phone::open(o);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? std::move(*p) : nullptr;
  }

  size_t loops() {
    std::lock_guard lock(receiver->sessions.mu);
    return receiver->sessions.relayLoops.size();
  }

  RelayCandidate relay() {
    RelayCandidate rc;
    rc.NodeID = "relay-1";
    rc.Host = "127.0.0.1";
    rc.Port = service->relayPort();
    rc.TLSServerName = "localhost";
    return rc;
  }
};

TEST_F(RelayTunnelTest, AManualTransferGoesThroughTheRelayAndOneLoopRunsPerRelay) {
  auto phone = relayPhone();
  auto s = pairedSession(*phone);
  startRelayListeners(receiver->sessions, s);
  startRelayListeners(receiver->sessions, s);
  startCurrentRelayPrimer(receiver->sessions, s);
  EXPECT_EQ(loops(), s->Relays.size());

  // Connected through the relay: the status says so in the warning colour.
  auto connected = phone->connectManual();
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard lock(receiver->board.mu);
    return receiver->board.status == "iPhone connected" && receiver->board.statusKind == "warn";
  }));
  connected->reset();

  auto file = sample("IMG_0001.JPG", 300'000);
  auto sent = phone->send({file}, {});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->allOK());
  EXPECT_EQ(readFile(box.saveDir() / "IMG_0001.JPG"), readFile(file));
  ASSERT_FALSE(recorded.snapshot().empty());
  EXPECT_EQ(modeName(recorded.snapshot().back().receiveMode), "Relay");
  EXPECT_NE(logText().find("manual relay wait start session=" + s->ID), std::string::npos);
  EXPECT_NE(logText().find("manual relay tunnel ready session=" + s->ID), std::string::npos);

  // After the stream the loop opens the next tunnel; a second transfer goes the same way.
  auto again = phone->send({sample("IMG_0002.JPG", 1000)}, {});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->allOK());

  // Shutdown ends the loop waiting at the node at once, not after its 120 s.
  stopNetwork(receiver->stream, 10s);
  EXPECT_TRUE(waitUntil([&] { return loops() == 0; }, 5s));
  EXPECT_NE(logText().find("manual relay wait stop session=" + s->ID), std::string::npos);
}

TEST_F(RelayTunnelTest, AnExplicitExitEndsTheTunnelsAndTheNextStartOpensNone) {
  auto phone = relayPhone();
  auto s = pairedSession(*phone);
  ASSERT_TRUE(saveSessions(receiver->sessions).ok());
  startRelayListeners(receiver->sessions, s);
  ASSERT_GE(loops(), 1u);
  pelicove::shutdown(*receiver);
  EXPECT_TRUE(waitUntil([&] { return loops() == 0; }, 5s));

  // The next start forgets the session and holds automatic transfers until a fresh pairing.
  auto next = box.newApp();
  ASSERT_TRUE(loadSessions(next->sessions).ok());
  std::lock_guard lock(next->sessions.mu);
  EXPECT_TRUE(next->sessions.sessions.empty());
  EXPECT_TRUE(freshPairRequired(next->dataDir));
  EXPECT_TRUE(next->sessions.relayLoops.empty());
}

TEST_F(RelayTunnelTest, NothingStartsWithoutATicketAUsableRelayOrAPairing) {
  auto phone = relayPhone();
  auto s = pairedSession(*phone);
  struct Case {
    const char* name;
    std::function<void(localSession&)> change;
  };
  const Case cases[] = {
      {"no ticket", [](localSession& x) { x.ReceiverRelayTicket.clear(); }},
      {"no host",
       [](localSession& x) {
         for (auto& r : x.Relays) r.Host.clear();
       }},
      {"port 0",
       [](localSession& x) {
         for (auto& r : x.Relays) r.Port = 0;
       }},
      {"port above 65535, even one that names a listening port in 16 bits",
       [](localSession& x) {
         for (auto& r : x.Relays) r.Port += 65536;
       }},
      {"not paired", [](localSession& x) { x.Paired = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = std::make_shared<localSession>(*s);
    c.change(*changed);
    {
      std::lock_guard lock(receiver->sessions.mu);
      receiver->sessions.sessions[s->ID] = changed;
    }
    startRelayListeners(receiver->sessions, changed);
    EXPECT_EQ(loops(), 0u);
  }
  // The primer only for the current session.
  startCurrentRelayPrimer(receiver->sessions, s);
  EXPECT_EQ(loops(), 0u);
}

TEST_F(RelayTunnelTest, TheTicketFollowsTheRelayByNodeIdOrAddress) {
  auto phone = relayPhone();
  auto s = pairedSession(*phone);
  {
    std::lock_guard lock(receiver->sessions.mu);
    s->Relays = {relay()};
  }
  struct Case {
    const char* name;
    std::string node, host;
    int64_t port;
    bool matches;
  };
  const int64_t port = service->relayPort();
  const Case cases[] = {
      {"same node, moved host", "relay-1", "10.0.0.9", 1, true},
      {"no node id, same address", "", "127.0.0.1", port, true},
      {"other node, same address", "relay-2", "127.0.0.1", port, true},
      {"no node id, other port", "", "127.0.0.1", port + 1, false},
      {"other node and address", "relay-2", "10.0.0.9", port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayCandidate rc;
    rc.NodeID = c.node;
    rc.Host = c.host;
    rc.Port = c.port;
    auto ticket = relayTicketFor(receiver->sessions, s, rc);
    EXPECT_EQ(ticket.has_value(), c.matches);
    if (ticket) {
      EXPECT_EQ(*ticket, created.receiverRelayTicket);
    }
  }
  // A session the receiver no longer keeps gives no ticket.
  removeSession(receiver->sessions, s->ID);
  EXPECT_FALSE(relayTicketFor(receiver->sessions, s, relay()));
}

TEST_F(RelayTunnelTest, DialRefusals) {
  auto other = startService("other");
  RelayCandidate untrusted = relay();
  untrusted.Port = other->relayPort();
  RelayCandidate v6 = relay();
  v6.Host = "::1";
  struct Case {
    const char* name;
    RelayCandidate rc;
    std::string ticket;
    devservice::RelayBehaviour node;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {"no ticket", relay(), "", {}, "missing relay ticket"},
      {"ticket of 4097 bytes", relay(), std::string(4097, 't'), {}, "relay ticket too long"},
      {"node answers 0",
       relay(),
       "rrt_x",
       {devservice::RelayMode::refuse, 0},
       "relay rejected tunnel"},
      {"node answers 2",
       relay(),
       "rrt_x",
       {devservice::RelayMode::refuse, 2},
       "relay rejected tunnel"},
      {"unknown ticket of 4096 bytes",
       relay(),
       std::string(4096, 't'),
       {},
       "relay rejected tunnel"},
      {"certificate of another CA", untrusted, "rrt_x", {}, "tls handshake"},
      {"nothing listens",
       [&] {
         RelayCandidate r = relay();
         r.Port = 1;
         return r;
       }(),
       "rrt_x",
       {},
       "dial"},
      // Cut to 16 bits this would be the node's own port.
      {"port above 65535",
       [&] {
         RelayCandidate r = relay();
         r.Port += 65536;
         return r;
       }(),
       "rrt_x",
       {},
       "invalid relay port " + std::to_string(service->relayPort() + 65536)},
      {"port 0",
       [&] {
         RelayCandidate r = relay();
         r.Port = 0;
         return r;
       }(),
       "rrt_x",
       {},
       "invalid relay port 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->state().setRelayBehaviour(c.node);
    auto dialed = dialRelay(receiver->sessions, c.rc, c.ticket, {5s, 5s});
    ASSERT_FALSE(dialed.ok());
    EXPECT_EQ(dialed.error().rfind(c.error, 0), 0u) << dialed.error();
  }
  // An IPv6 literal is dialled as such and its TLS name is the one given.
  service->state().setRelayBehaviour({});
  auto viaV6 = dialRelay(receiver->sessions, v6, "rrt_x", {5s, 5s});
  ASSERT_FALSE(viaV6.ok());
  EXPECT_TRUE(viaV6.error() == "relay rejected tunnel" || viaV6.error().rfind("dial", 0) == 0)
      << viaV6.error();
}

TEST_F(RelayTunnelTest, ALoopBacksOffAndEndsWithItsSession) {
  auto phone = relayPhone();
  auto s = pairedSession(*phone);
  service->state().setRelayBehaviour({devservice::RelayMode::refuse, 2});
  startRelayListeners(receiver->sessions, s);
  ASSERT_GE(loops(), 1u);
  // Refused at once, again after 1 s and 2 s: the third failure is logged.
  EXPECT_TRUE(waitUntil(
      [&] { return logText().find("manual relay dial session=" + s->ID) != std::string::npos; },
      15s));
  EXPECT_NE(logText().find("relay rejected tunnel"), std::string::npos);
  removeSession(receiver->sessions, s->ID);
  EXPECT_TRUE(waitUntil([&] { return loops() == 0; }, 20s));
}

TEST_F(RelayTunnelTest, ATrustedPhoneWaitingAtARelayIsMetThroughThePoll) {
  // Registered over a direct stream; the automatic stream then comes through the relay.
  auto phone = openPhone("phone");
  created = createSession();
  ASSERT_TRUE(phone->pair(created.pairingURI).ok());
  ASSERT_TRUE(phone->registerForBackup().ok());

  auto loop = std::async(std::launch::async, [this] { autoRelayPollLoop(receiver->sessions); });
  const size_t before = recorded.snapshot().size();
  auto stream = phone->connectAuto(phone::AutoVia::relay);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(recorded.waitStreams(before + 1, 10s));
  EXPECT_EQ(modeName(recorded.snapshot().back().receiveMode), "Auto Relay");
  stream->reset();
  stopNetwork(receiver->stream, 10s);
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
}

TEST_F(RelayTunnelTest, PollRepliesThatStartNothingAndOneAttemptPerId) {
  autoDeviceRecord d;
  d.DeviceID = "device-01";
  d.SharedSecret = base64Encode(Bytes(32, 7));
  const platform::HttpsClient client(kAutoRelayPollTimeout, service->caFile());
  const std::string path = "/api/v5/auto/relay/poll";
  auto attempts = [&] {
    std::lock_guard lock(receiver->sessions.mu);
    return receiver->sessions.autoRelayLoops.size();
  };
  // The node stays silent, so an attempt lasts while the test looks.
  service->state().setRelayBehaviour({devservice::RelayMode::silent, 0});
  const std::string relays = R"([{"nodeId":"relay-1","host":"127.0.0.1","port":)" +
                             std::to_string(service->relayPort()) +
                             R"(,"tlsServerName":"localhost"}])";
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"204", 204, ""},
      {"500", 500, "busy"},
      {"no relays", 200,
       R"({"id":"wait-0001","protocolVersion":5,"relays":[],)"
       R"("receiverRelayTicket":"rrt_x"})"},
      {"no ticket", 200,
       R"({"id":"wait-0001","protocolVersion":5,"relays":)" + relays +
           R"(,"receiverRelayTicket":""})"},
      {"an id that is not safe", 200,
       R"({"id":"a/b","protocolVersion":5,"relays":)" + relays +
           R"(,"receiverRelayTicket":"rrt_x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->state().scriptNextReply(path, c.status, c.body);
    pollAutoRelayDevice(receiver->sessions, client, "library", d);
    EXPECT_EQ(attempts(), 0u);
  }
  const std::string waiting = R"({"id":"wait-0001","protocolVersion":5,"relays":)" + relays +
                              R"(,"receiverRelayTicket":"rrt_x"})";
  for (int i = 0; i < 2; ++i) {
    service->state().scriptNextReply(path, 200, waiting);
    pollAutoRelayDevice(receiver->sessions, client, "library", d);
    EXPECT_EQ(attempts(), 1u) << "poll " << i;
  }
  // A service that answers every poll with a fresh id while the node holds each tunnel: only
  // kMaxAutoRelayAttemptsPerDevice attempts run for the device; another device gets its own.
  ASSERT_TRUE(waitUntil([&] { return attempts() == 0; }));  // the node refused the unknown ticket
  service->state().setFreshPollIds(true);
  for (int i = 0; i < 4; ++i) pollAutoRelayDevice(receiver->sessions, client, "library", d);
  EXPECT_EQ(attempts(), size_t{kMaxAutoRelayAttemptsPerDevice});
  autoDeviceRecord other = d;
  other.DeviceID = "device-02";
  pollAutoRelayDevice(receiver->sessions, client, "library", other);
  EXPECT_EQ(attempts(), size_t{kMaxAutoRelayAttemptsPerDevice} + 1);
  // A device without a usable secret sends nothing: the scripted reply is still there.
  d.SharedSecret = base64Encode(Bytes(31, 7));
  service->state().scriptNextReply(path, 418, "unused");
  pollAutoRelayDevice(receiver->sessions, client, "library", d);
  EXPECT_EQ(tools::httpsJson("POST", service->baseURL() + path, "{}", service->caFile())->status,
            418);
  stopNetwork(receiver->stream, 10s);
  EXPECT_TRUE(waitUntil([&] { return attempts() == 0; }));
}

TEST_F(RelayTunnelTest, NoPollWithoutATrustedDeviceOrALibraryId) {
  const std::string path = "/api/v5/auto/relay/poll";
  struct Case {
    const char* name;
    std::function<void(autoLedger&)> change;
  };
  const Case cases[] = {
      {"no trusted device", [](autoLedger&) {}},
      {"no library id",
       [](autoLedger& l) {
         l.LibraryID.clear();
         l.Devices["device-01"].DeviceID = "device-01";
         l.Devices["device-01"].SharedSecret = base64Encode(Bytes(32, 7));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends the loop by shutting the receiver down: the next runs on the next start.
    if (&c != &cases[0]) {
      stopNetwork(receiver->stream, 10s);
      box.app.reset();
      box.app = box.newApp();
    }
    {
      std::lock_guard lock(receiver->ledger.autoMu);
      c.change(*receiver->ledger.autoLedger);
    }
    service->state().scriptNextReply(path, 418, "unused");
    auto loop = std::async(std::launch::async, [this] { autoRelayPollLoop(receiver->sessions); });
    std::this_thread::sleep_for(500ms);  // a pass runs at once; give it the time to send
    beginShutdown(*receiver);
    EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(tools::httpsJson("POST", service->baseURL() + path, "{}", service->caFile())->status,
              418);
  }
}

TEST_F(RelayTunnelTest, NoPollWhileAutomaticTransfersAreHeld) {
  auto o = phoneOptions("phone");
  o.direct = {receiverAddress()};
  o.timeouts.relayJoin = 3s;
  auto phone = phone::Phone::open(o);
  ASSERT_TRUE(phone.ok());
  created = createSession();
  ASSERT_TRUE((*phone)->pair(created.pairingURI).ok());
  ASSERT_TRUE((*phone)->registerForBackup().ok());
  { receiver->life.setAutoResumeBlocked(true); }
  auto loop = std::async(std::launch::async, [this] { autoRelayPollLoop(receiver->sessions); });
  // The poll runs at once when it may; held, nobody meets the phone before it gives up.
  EXPECT_FALSE((*phone)->connectAuto(phone::AutoVia::relay).ok());
  stopNetwork(receiver->stream, 10s);
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace pelicove::testing
