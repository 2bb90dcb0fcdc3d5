/*
 * Drives the transfer ownership calls with real loopback TCP connections and checks which
 * connection holds a transfer ID, which one gets closed and how long a waiter blocks. The tests
 * take connections from the fixture's listener and use the server ends as owners, while the client
 * ends only keep the peer open. The state they share is the connection registry of the sandboxed
 * application. Time limits in the checks are far above the expected delay, so a slow machine does
 * not fail them.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sandbox_test.h"
#include "wire/connections.h"

namespace pelicove::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Two server-side connections accepted on a loopback listener, with their client ends.
struct ConnPair {
  platform::ConnPtr server;
  platform::ConnPtr client;
};

class OwnershipTest : public SandboxTest {
 protected:
  // Port 0 lets the system pick a free port, which pair() reads back. A failed listen returns
  // before the base set-up, and gtest then skips the test body.
  void SetUp() override {
    auto l = platform::listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(l.ok());
    listener = *l;
    SandboxTest::SetUp();
  }

  // Dialling first works on one thread because the system queues the connection until accept takes
  // it.
  ConnPair pair() {
    auto c = platform::dialTcp("127.0.0.1", listener->port(), seconds(5));
    auto s = listener->accept();
    EXPECT_TRUE(c.ok() && s.ok());
    return {*s, *c};
  }

  platform::ListenerPtr listener;
  // Bound to the pointer itself and not to the application, so it follows whatever box.app holds
  // after set-up.
  std::unique_ptr<App>& a = box.app;
};

TEST_F(OwnershipTest, NewerClaimClosesTheOlderConnectionAndWakesItsRead) {
  auto older = pair();
  auto newer = pair();
  claimTransferOwner(a->conns, "transfer-0001", older.server);
  auto blockedRead = std::async(std::launch::async, [&] {
    std::array<uint8_t, 8> buf{};
    return older.server->readSome(buf);
  });
  // Gives the reader time to block; the client sends nothing, so only a close can end that read.
  std::this_thread::sleep_for(milliseconds(50));
  claimTransferOwner(a->conns, "transfer-0001", newer.server);
  ASSERT_EQ(blockedRead.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_FALSE(blockedRead.get().ok());
  EXPECT_TRUE(older.server->isClosed());
  EXPECT_FALSE(newer.server->isClosed());
  EXPECT_TRUE(isTransferOwner(a->conns, "transfer-0001", newer.server));
  EXPECT_FALSE(isTransferOwner(a->conns, "transfer-0001", older.server));
}

TEST_F(OwnershipTest, ReclaimBySameConnectionKeepsItOpen) {
  auto c = pair();
  claimTransferOwner(a->conns, "transfer-0001", c.server);
  claimTransferOwner(a->conns, "transfer-0001", c.server);
  EXPECT_FALSE(c.server->isClosed());
}

TEST_F(OwnershipTest, ReleaseOnlyByTheOwner) {
  auto owner = pair();
  auto other = pair();
  claimTransferOwner(a->conns, "transfer-0001", owner.server);
  releaseTransferOwner(a->conns, "transfer-0001", other.server);
  EXPECT_TRUE(isTransferOwner(a->conns, "transfer-0001", owner.server));
  releaseTransferOwner(a->conns, "transfer-0001", owner.server);
  EXPECT_FALSE(isTransferOwner(a->conns, "transfer-0001", owner.server));
}

TEST_F(OwnershipTest, CloseTransferOwnerSparesTheException) {
  auto owner = pair();
  claimTransferOwner(a->conns, "transfer-0001", owner.server);
  closeTransferOwner(a->conns, "transfer-0001", owner.server);
  EXPECT_FALSE(owner.server->isClosed());
  // With nullptr no connection is exempt, so the same owner is closed this time.
  closeTransferOwner(a->conns, "transfer-0001", nullptr);
  EXPECT_TRUE(owner.server->isClosed());
}

TEST_F(OwnershipTest, WaitForReleaseReturnsAtOnceForOwnConnectionOrNoOwner) {
  auto owner = pair();
  claimTransferOwner(a->conns, "transfer-0001", owner.server);
  auto started = std::chrono::steady_clock::now();
  // Either wait running to its 30 seconds would break the 10 second bound below.
  waitTransferOwnerRelease(a->conns, "transfer-0001", owner.server, seconds(30));
  waitTransferOwnerRelease(a->conns, "transfer-0002", nullptr, seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
}

TEST_F(OwnershipTest, WaitForReleaseEndsWhenTheOwnerReleases) {
  auto owner = pair();
  claimTransferOwner(a->conns, "transfer-0001", owner.server);
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(100));
    releaseTransferOwner(a->conns, "transfer-0001", owner.server);
  });
  // Well inside the wait's own limit, so only the release can end it in time.
  auto waited = std::async(std::launch::async, [&] {
    waitTransferOwnerRelease(a->conns, "transfer-0001", nullptr, seconds(30));
  });
  EXPECT_EQ(waited.wait_for(seconds(10)), std::future_status::ready);
  waited.get();
  EXPECT_FALSE(isTransferOwner(a->conns, "transfer-0001", owner.server));
  releaser.join();
}

}  // namespace
}  // namespace pelicove::testing
