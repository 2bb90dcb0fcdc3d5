/*
 * Sets up a development service, a receiver that listens on loopback and reference phones for one
 * test, and takes them down again in a fixed order. SetUp starts the service first, because the
 * receiver's configuration takes its address and CA file from it. A session is then created at the
 * service and entered in the receiver's registry, and a phone pairs with the address that the
 * service recorded. Tunnels through the relay node run on threads of their own, which use the
 * receiver's App and must be joined before it goes.
 */
#include "devkit_harness.h"

#include <fstream>

#include "app/part_wiring.h"
#include "autobackup/auto_tokens.h"
#include "base/codec.h"
#include "common/https_client.h"
#include "platform/local_time.h"
#include "platform/random.h"
#include "platform/tls.h"
#include "service/service_client.h"
#include "sessions/pairing_calls.h"
#include "sessions/session_create.h"
#include "stream/handshake.h"
#include "stream/listener.h"

namespace pelicove::testing {

Bytes tunnelHeader(const std::string& ticket) {
  // Sized up front: GCC's -O3 overflow check misreads growing a short vector here.
  Bytes head(6 + ticket.size());
  std::copy_n("PLR5", 4, head.begin());
  // The length goes out in two bytes, high byte first: a ticket of 300 characters gives 1 and 44,
  // and a header of 306 bytes. Two bytes can state at most 65535.
  head[4] = static_cast<uint8_t>(ticket.size() >> 8);
  head[5] = static_cast<uint8_t>(ticket.size());
  std::copy(ticket.begin(), ticket.end(), head.begin() + 6);
  return head;
}

void DevkitTest::SetUp() {
  // The receiver waits for the service: its config names the service's address.
  box.startLog();
  service = startService("devservice");
  ASSERT_TRUE(service);
}

void DevkitTest::TearDown() {
  {
    // Closing the connections comes first, so that a tunnel thread waiting in a read wakes up and
    // can be joined below. The lock ends with this block and isn't held during the joins.
    std::lock_guard lock(tunnelsMu_);
    for (auto& c : tunnelConns_) c->close();
  }
  if (receiver) stopNetwork(receiver->stream, 10s);
  // Joined before the base class tears down, because each thread holds a plain pointer to the App.
  for (auto& t : tunnelThreads_) t.join();
  if (service) service->stop();
  // The network is down already.
  StreamSessionTest::TearDown();
}

std::unique_ptr<devservice::DevService> DevkitTest::startService(const std::string& name,
                                                                 devservice::DevServiceOptions o) {
  // The name decides the state folder, so services with different names keep their files apart. A
  // stateDir or host set by the caller is overwritten.
  o.stateDir = tmp.path() / name;
  o.host = "127.0.0.1";
  auto started = devservice::DevService::start(o);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  return started.ok() ? std::move(*started) : nullptr;
}

App& DevkitTest::startReceiver(const std::function<void(App&)>& configure) {
  options.ledger = SandboxLedger::Loaded;
  options.pinnedClock = false;
  // The earlier function is captured by value; calling options.configure from inside would call
  // this lambda itself without end. It runs first, so the service's address and CA file win over
  // whatever it sets.
  options.configure = [this, earlier = options.configure](Config& cfg) {
    if (earlier) earlier(cfg);
    cfg.serviceURL = service->baseURL();
    cfg.caFile = service->caFile();
  };
  startListening(configure);
  return *receiver;
}

App& DevkitTest::startRecordedReceiver(const std::function<void(App&)>& configure) {
  if (!recorded.forward) recorded.forward = RecordingContexts::realEngine();
  return startReceiver([this, configure](App& r) {
    // Put in place before the test's own configure runs, which can therefore still replace it.
    r.stream.services.newRxContext = [this, &r](StreamStart st) { return recorded.make(r, st); };
    if (configure) configure(r);
  });
}

std::pair<std::string, int> DevkitTest::receiverAddress() {
  std::lock_guard lock(receiver->listeners.mu);
  return {"127.0.0.1", receiver->listeners.listenPort};
}

CreatedSession DevkitTest::createSession() {
  CreatedSession out;
  // Without a receiver the request is made by hand with 32 equal bytes as the key, and nothing is
  // registered. A reply that can't be decoded returns an empty session.
  if (!receiver) {
    json::OrderedJson body;
    body["receiverPublicKey"] = base64Encode(Bytes(32, 3));
    auto r = tools::httpsJson("POST", service->baseURL() + "/api/v5/session",
                              json::encodeCompact(body), service->caFile());
    EXPECT_TRUE(r.ok() && r->status == 201) << (r.ok() ? r->body : r.error());
    auto reply = decodeSessionCreateReply(r.ok() ? r->body : "");
    if (!reply) return out;
    out = {reply->ID, reply->QRURL, reply->ReceiverToken, reply->ReceiverRelayTicket, ""};
  } else {
    // The receiver's own call, as session creation makes it.
    auto outcome =
        requestSession(receiver->http, service->baseURL(), sessionCreateBody(receiver->sessions));
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error());
    // The call can succeed without bringing a session, for instance when the service answers with
    // a refusal, so both are checked before the reply is used.
    if (!outcome || !outcome->session) {
      ADD_FAILURE() << "no session: HTTP " << (outcome ? outcome->status : 0);
      return out;
    }
    const SessionCreateReply& reply = *outcome->session;
    out = {reply.ID, reply.QRURL, reply.ReceiverToken, reply.ReceiverRelayTicket, ""};
    auto s = sessionFrom(reply, platform::localTime(std::chrono::system_clock::now()));
    std::lock_guard lock(receiver->sessions.mu);
    receiver->sessions.sessions[s->ID] = s;
  }
  // The reply holds no pairing address; it comes from the service's own state and stays empty if
  // the service doesn't know the id.
  if (auto info = service->state().session(out.id)) out.pairingURI = info->pairingURI;
  return out;
}

std::unique_ptr<phone::Phone> DevkitTest::pairedPhone(phone::PhoneOptions o) {
  created = createSession();
  // An empty stateDir stands for "no options given". This branch asks for the receiver's address,
  // so the receiver must have been started before.
  if (o.stateDir.empty()) {
    o = phoneOptions("phone");
    o.direct = {receiverAddress()};
  }
  auto p = phone::Phone::open(o);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  if (!p) return nullptr;
  auto paired = (*p)->pair(created.pairingURI);
  EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error());
  return std::move(*p);
}

std::filesystem::path DevkitTest::sample(const std::string& relative, size_t size) {
  auto path = tmp.path() / "camera" / relative;
  std::filesystem::create_directories(path.parent_path());
  Bytes data(size);
  EXPECT_TRUE(platform::randomFill(data).ok());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
  return path;
}

phone::PhoneOptions DevkitTest::phoneOptions(const std::string& name) {
  phone::PhoneOptions o;
  o.stateDir = tmp.path() / name;
  o.caFile = service->caFile();
  o.timeouts.dial = 5s;
  o.timeouts.relayJoin = 10s;
  o.replyTimeout = 20s;
  return o;
}

std::unique_ptr<phone::Phone> DevkitTest::openPhone(const std::string& name,
                                                    bool directToReceiver) {
  auto o = phoneOptions(name);
  // Without a receiver, or when the caller declines, the list of direct addresses stays empty. The
  // phone is opened but not paired.
  if (directToReceiver && receiver) o.direct = {receiverAddress()};
  auto p = phone::Phone::open(o);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? std::move(*p) : nullptr;
}

void DevkitTest::openTunnel(const std::string& ticket, ConnMode mode) {
  auto tls = platform::tlsClientContext(service->caFile());
  ASSERT_TRUE(tls.ok());
  auto conn = platform::dialTls("127.0.0.1", service->relayPort(), "localhost", *tls, 5s);
  ASSERT_TRUE(conn.ok()) << conn.error();
  platform::ConnPtr c = *conn;
  Bytes head = tunnelHeader(ticket);
  ASSERT_TRUE(c->writeAll(head).ok());
  // Held to the end of the function, so the connection and its thread are entered together.
  std::lock_guard lock(tunnelsMu_);
  tunnelConns_.push_back(c);
  App* a = receiver.get();
  // Reported before the thread exists, and ended() is the thread's last act, so the receiver knows
  // of the tunnel for as long as it can use the App.
  a->streamThreads.started();
  tunnelThreads_.emplace_back([a, c, mode] {
    uint8_t answer = 0;
    c->setReadDeadline(platform::SteadyClock::now() + 30s);
    if (c->readFull({&answer, 1}) && answer == 1) {
      // The 30 seconds apply only to the node's answer; left in place, the deadline would cut off
      // a longer stream.
      c->setReadDeadline(std::nullopt);
      handleStream(a->stream, c, mode);
    }
    c->close();
    a->streamThreads.ended();
  });
}

Status DevkitTest::pollAndOpenAutoTunnel(const std::string& deviceId, const std::string& libraryId,
                                         ByteView secret, std::chrono::milliseconds timeout) {
  auto token = autoRelayAuthToken(base64Encode(secret));
  if (!token) return token.takeError();
  autoRelayPollRequest request{deviceId, libraryId, *token};
  std::string ticket;
  bool found = waitUntil(
      [&] {
        auto polled = pollAutoRelay(receiver->http, service->baseURL(), request);
        // A failed call and an answer without a waiting phone are treated alike: both are asked
        // again until the timeout.
        if (!polled || !*polled) return false;
        ticket = (*polled)->ReceiverRelayTicket;
        return true;
      },
      timeout);
  if (!found) return fail("no phone waited at the relay");
  openTunnel(ticket, ConnMode::AutoRelay);
  return {};
}

Result<uint8_t> DevkitTest::tunnelAnswer(const std::string& ticket,
                                         std::chrono::milliseconds timeout) {
  auto tls = platform::tlsClientContext(service->caFile());
  if (!tls) return tls.takeError();
  auto conn = platform::dialTls("127.0.0.1", service->relayPort(), "localhost", *tls, 5s);
  if (!conn) return conn.takeError();
  Bytes head = tunnelHeader(ticket);
  if (auto st = (*conn)->writeAll(head); !st) return st.takeError();
  (*conn)->setReadDeadline(platform::SteadyClock::now() + timeout);
  uint8_t answer = 0;
  auto st = (*conn)->readFull({&answer, 1});
  (*conn)->close();
  // The connection is closed before the result is looked at, so a node that sends nothing in time
  // leaves no open connection either.
  if (!st) return st.takeError();
  return answer;
}

}  // namespace pelicove::testing
