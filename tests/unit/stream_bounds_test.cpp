// What one stream may leave behind, however many status reports or scan keys a phone sends:
// tasks end with their stream, and every per-stream collection has a bound.
#include <gtest/gtest.h>

#include "base/strformat.h"
#include "receive/handlers.h"
#include "receive/status_scan.h"
#include "receive/transfer_load.h"
#include "status/transfer_tasks.h"
#include "stream_session.h"

namespace pelicove::testing {
namespace {

class StreamBounds : public StreamSessionTest {
 protected:
  Status preparing(MemoryStream& s, const std::string& transferID) {
    return s.send(kKindSenderStatus, senderStatusMessage{transferID, "preparing", 3});
  }
  int activeTasks() {
    std::lock_guard lock(box.app->board.mu);
    return activeTransferCountLocked(box.app->board);
  }
  std::string status() {
    std::lock_guard lock(box.app->board.mu);
    return box.app->board.status;
  }
};

TEST_F(StreamBounds, OnlySafeIDsOpenTasksAndAStreamOpensABoundedNumber) {
  auto s = stream();
  // Every report is answered; one without a usable id opens nothing.
  for (const char* id : {"", "short", "has space-x", "../../etc0", "t-000001\n"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(preparing(*s, id));
    EXPECT_EQ(s->onlyReply(kKindSenderStatusReply), nlohmann::json::parse(R"({"ok":true})"));
  }
  EXPECT_EQ(activeTasks(), 0);

  for (size_t i = 0; i < kMaxStatusTasksPerStream; ++i) {
    ASSERT_TRUE(preparing(*s, strformat("t-%06zu", i)));
  }
  ASSERT_TRUE(preparing(*s, "t-000000"));  // a transfer already counted
  ASSERT_TRUE(preparing(*s, "t-999999"));  // one too many: answered, no task
  EXPECT_EQ(activeTasks(), static_cast<int>(kMaxStatusTasksPerStream));
  {
    std::lock_guard lock(box.app->board.mu);
    EXPECT_FALSE(box.app->board.transferTasks.contains("manual:t-999999"));
  }

  s->ctx->pause();  // the stream ends
  EXPECT_EQ(activeTasks(), 0);
  EXPECT_EQ(status(), "Sending paused");
}

TEST_F(StreamBounds, TheStreamsOwnTransferKeepsItsTask) {
  auto s = stream();
  ASSERT_TRUE(preparing(*s, "t-000001"));
  ASSERT_TRUE(preparing(*s, "t-000002"));
  ASSERT_TRUE(s->send(kKindManifest, manualManifest("t-000002", {file("file-0001", "a.jpg", 10)})));
  s->ctx->pause();
  std::lock_guard lock(box.app->board.mu);
  EXPECT_FALSE(box.app->board.transferTasks.contains("manual:t-000001"));
  // Paused, still counted until its delayed end.
  EXPECT_TRUE(box.app->board.transferTasks.contains("manual:t-000002"));
}

TEST_F(StreamBounds, StatusScanKeysAreBounded) {
  trustDevice();
  auto s = stream(autoSession(), ReceiveMode::AutoDirect);
  std::vector<std::string> keys;
  for (size_t i = 0; i < kMaxAutoStatusKeys + 100; ++i) keys.push_back(strformat("%064zx", i));
  noteAutoStatusQuery(*s->ctx, kDeviceID, keys, keys, 0, false);
  noteAutoStatusQuery(*s->ctx, kDeviceID, {strformat("%064x", 0x7fffffff)}, {}, 0, true);
  EXPECT_EQ(s->ctx->autoStatusKeys.size(), kMaxAutoStatusKeys);
  EXPECT_EQ(s->ctx->autoStatusCompleted.size(), kMaxAutoStatusKeys);
  std::lock_guard lock(box.app->board.mu);
  EXPECT_EQ(box.app->board.autoRunProgress[kDeviceID].Total,
            static_cast<int64_t>(kMaxAutoStatusKeys));
}

}  // namespace
}  // namespace pelicove::testing

namespace pelicove::testing {
namespace {

TEST_F(StreamBounds, ASessionStartsABoundedNumberOfTransfers) {
  {
    std::lock_guard lock(box.app->reception.mu);
    box.app->reception.transfersCreated[kSessionID].created = kMaxTransfersPerSession - 1;
  }
  auto s = stream();
  ASSERT_TRUE(s->send(kKindManifest, manualManifest("t-000001", {file("file-0001", "a.jpg", 10)})));
  auto refused =
      s->send(kKindManifest, manualManifest("t-000002", {file("file-0001", "b.jpg", 10)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTooManyTransfers);
  EXPECT_FALSE(std::filesystem::exists(transferPath("t-000002")));
  // The session's transfer already made is still resumed, and other sessions are not held.
  auto again = stream();
  EXPECT_TRUE(
      again->send(kKindManifest, manualManifest("t-000001", {file("file-0001", "a.jpg", 10)})));
  auto other = stream("session-0002");
  EXPECT_TRUE(
      other->send(kKindManifest, manualManifest("t-000003", {file("file-0001", "c.jpg", 10)})));
}

}  // namespace
}  // namespace pelicove::testing

namespace pelicove::testing {
namespace {

// A phone's automatic session id is the same on every run, for as long as the receiver runs: the
// bound holds for a day of new transfers and then starts again, so a receiver left running for
// months neither lets a runaway phone flood it nor shuts a well-behaved one out for good.
TEST_F(StreamBounds, AnAutomaticSessionIsBoundedPerDayNotForTheWholeRun) {
  trustDevice();
  auto start = [this](const std::string& transferID) {
    fileMeta f = file("file-0001", transferID + ".jpg", 10);
    f.AssetKey = std::string(64, 'a');
    f.AssetComponentCount = 1;
    auto s = stream(autoSession(), ReceiveMode::AutoDirect);
    auto st = s->send(
        kKindManifest,
        manifest{transferID, {f}, std::string(kManifestAutomatic), kDeviceID, "", kLibraryID});
    s->ctx->pause();
    return st;
  };
  ASSERT_TRUE(start("t-000001"));
  {
    std::lock_guard lock(box.app->reception.mu);
    box.app->reception.transfersCreated[autoSession()].created = kMaxTransfersPerSession - 1;
  }
  ASSERT_TRUE(start("t-000002"));
  for (auto later : {std::chrono::hours(0), kAutoTransferCountPeriod - std::chrono::hours(1)}) {
    SCOPED_TRACE(later.count());
    box.clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(kPinnedNow)) + later);
    auto refused = start("t-000003");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kTooManyTransfers);
    EXPECT_FALSE(std::filesystem::exists(transferPath("t-000003")));
  }
  box.clock += std::chrono::hours(1);
  EXPECT_TRUE(start("t-000003"));
  EXPECT_TRUE(start("t-000004"));
}

}  // namespace
}  // namespace pelicove::testing
