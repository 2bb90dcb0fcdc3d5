// A pairing service that is broken or hostile: thousands of relays in every reply and a phone
// "waiting" anew at every relay poll. The receiver's threads and descriptors stay bounded and it
// goes on receiving; a thread the system refuses is a refusal, never the end of the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/codec.h"
#include "base/threads.h"
#include "devkit_harness.h"
#include "sessions/auto_relay_poll.h"
#include "sessions/relay_tunnels.h"
#include "sessions/session_create.h"
#include "stream/handshake.h"
#include "stream/listener.h"

namespace pelicove::testing {
namespace {

size_t entriesOf(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

class HostileServiceTest : public DevkitTest {
 protected:
  size_t loops() {
    std::lock_guard lock(receiver->sessions.mu);
    return receiver->sessions.relayLoops.size();
  }
  size_t attempts() {
    std::lock_guard lock(receiver->sessions.mu);
    return receiver->sessions.autoRelayLoops.size();
  }
  std::string current() {
    std::lock_guard lock(receiver->sessions.mu);
    return receiver->sessions.currentSessionID;
  }
  void trustDevice(const std::string& id) {
    std::lock_guard lock(receiver->ledger.autoMu);
    auto& d = receiver->ledger.autoLedger->Devices[id];
    d.DeviceID = id;
    d.SharedSecret = base64Encode(Bytes(32, 7));
  }
  // Every relay the service names is its own node, which holds each tunnel without an answer:
  // each loop or attempt the receiver starts stays, with its thread and connection.
  void nameRelays(size_t count) {
    std::vector<RelayCandidate> relays(count);
    for (size_t i = 0; i < count; ++i) {
      relays[i] = {"n" + std::to_string(i), "127.0.0.1", service->relayPort(), "", "localhost"};
    }
    service->state().setRelays(std::move(relays));
    service->state().setRelayBehaviour({devservice::RelayMode::silent, 0});
  }
};

TEST_F(HostileServiceTest, TenThousandRelaysAndFreshPollIdsLeaveThreadsAndDescriptorsBounded) {
  options.configure = [](Config& c) { c.autoRelayPollEvery = 100ms; };
  startRecordedReceiver();
  const size_t threadsBefore = entriesOf("/proc/self/task");
  const size_t descriptorsBefore = entriesOf("/proc/self/fd");
  nameRelays(10'000);
  // Poll replies are read up to 32 KiB: they name as many relays as fit.
  service->state().setFreshPollIds(true, 300);
  trustDevice("device-01");
  auto polling = std::async(std::launch::async, [this] { autoRelayPollLoop(receiver->sessions); });

  // A real session, paired by a phone: the watch starts the listeners for every relay of the
  // re-registration and a quiet session with its primer follows.
  pelicove::createSession(receiver->sessions, false);
  const std::string first = current();
  ASSERT_FALSE(first.empty());
  auto phone = openPhone("phone");
  ASSERT_TRUE(phone->pair(service->state().session(first)->pairingURI).ok());
  ASSERT_TRUE(waitUntil([&] { return current() != first && !current().empty(); }, 15s));
  ASSERT_TRUE(waitUntil([&] { return service->state().session(first)->registerCalls >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return attempts() == size_t{kMaxAutoRelayAttemptsPerDevice}; }));
  // Some twenty more polls, each with a fresh id.
  std::this_thread::sleep_for(2s);

  EXPECT_EQ(loops(), kMaxRelayLoopsPerSession + 1) << "the paired session's and the primer";
  EXPECT_EQ(attempts(), size_t{kMaxAutoRelayAttemptsPerDevice});
  // Both ends of every tunnel live in this process (the node is the test's): a thread and a
  // descriptor or two each, far from one per relay or per poll.
  EXPECT_LT(entriesOf("/proc/self/task"), threadsBefore + 80);
  EXPECT_LT(entriesOf("/proc/self/fd"), descriptorsBefore + 120);
  EXPECT_NE(logText().find("pairing service named 10000 relays in a register reply"),
            std::string::npos);

  // The receiver still receives.
  auto file = sample("IMG_0001.JPG", 200'000);
  auto sent = phone->send({file}, {});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->allOK());

  stopNetwork(receiver->stream, 10s);
  EXPECT_EQ(polling.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waitUntil([&] { return loops() == 0 && attempts() == 0; }));
}

// Restores thread starts however the test ends.
struct RefusedThreads {
  RefusedThreads() { refuseThreadStartsForTesting(true); }
  ~RefusedThreads() { refuseThreadStartsForTesting(false); }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
};

TEST_F(HostileServiceTest, ARefusedThreadClaimsNothingAndTheNextStartWorks) {
  startRecordedReceiver();
  nameRelays(3);
  service->state().setFreshPollIds(true);
  auto phone = pairedPhone();
  std::shared_ptr<localSession> s;
  {
    std::lock_guard lock(receiver->sessions.mu);
    s = receiver->sessions.sessions.at(created.id);
    s->Paired = true;
  }
  autoDeviceRecord d;
  d.DeviceID = "device-01";
  d.SharedSecret = base64Encode(Bytes(32, 7));
  const platform::HttpsClient client(kAutoRelayPollTimeout, service->caFile());
  {
    RefusedThreads refused;
    startRelayListeners(receiver->sessions, s);
    EXPECT_EQ(loops(), 0u);
    pollAutoRelayDevice(receiver->sessions, client, "library", d);
    EXPECT_EQ(attempts(), 0u);
    // More connections than stream slots: each is closed and its slot given back.
    const auto [host, port] = receiverAddress();
    for (int i = 0; i < 10; ++i) {
      auto conn = platform::dialTcp(host, port, 5s);
      ASSERT_TRUE(conn.ok()) << conn.error();
      (*conn)->setReadDeadline(platform::SteadyClock::now() + 5s);
      uint8_t b = 0;
      auto read = (*conn)->readSome({&b, 1});
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), platform::kEndOfStream) << i;
    }
  }
  EXPECT_NE(logText().find("manual relay wait refused session=" + s->ID), std::string::npos);
  EXPECT_NE(logText().find("cannot start a thread"), std::string::npos);

  startRelayListeners(receiver->sessions, s);
  EXPECT_EQ(loops(), 3u);
  pollAutoRelayDevice(receiver->sessions, client, "library", d);
  EXPECT_EQ(attempts(), 1u);
  auto sent = phone->send({sample("IMG_0001.JPG", 1000)}, {});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->allOK());
}

// A large file is read ahead on a thread of the stream's own; when the system refuses that thread,
// the serving thread reads every record itself and the file still arrives whole.
TEST_F(HostileServiceTest, AStreamWithoutItsReadAheadThreadIsReadOnItsServingThread) {
  startReceiver();
  // The test's own listener and serving thread, so that only the stream's inner start is refused.
  auto listener = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  struct Serving {
    platform::ListenerPtr listener;
    std::thread thread;
    ~Serving() {
      listener->close();
      thread.join();
    }
  } serving{*listener, std::thread([&, l = *listener] {
              while (auto conn = l->accept())
                handleStream(receiver->stream, *conn, ConnMode::Direct);
            })};
  auto o = phoneOptions("phone");
  o.direct = {{"127.0.0.1", (*listener)->port()}};
  auto phone = phone::Phone::open(o);
  ASSERT_TRUE(phone.ok()) << phone.error();
  created = createSession();
  ASSERT_TRUE((*phone)->pair(created.pairingURI).ok());
  auto file = sample("IMG_0001.MOV", 3 << 20);
  {
    RefusedThreads refused;
    auto sent = (*phone)->send({file}, {});
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_TRUE(sent->allOK());
  }
  EXPECT_EQ(readFile(box.saveDir() / "IMG_0001.MOV"), readFile(file));
}

}  // namespace
}  // namespace pelicove::testing
