/*
 * Exercises the board's table of transfer tasks: how a transfer gets its key, how tasks are
 * created, activated and ended, which one is in the foreground, and what a snapshot shows. The
 * functions with Locked in their names are called with board.mu held. Ends armed with a delay run
 * later on the timer thread, so those tests let go of the mutex before they wait, then take it
 * again to look at the outcome. A task's Revision ties such an end to the state it was armed for,
 * while its Sequence records the order of creation.
 */
#include "status/transfer_tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "status/progress_events.h"
#include "status_fixture.h"

namespace pelicove {
namespace {

using testing::StatusFixture;
using namespace std::chrono_literals;

TEST(TransferTaskKey, NamesManualAndAutomaticTransfers) {
  transferState manual;
  manual.TransferID = "transfer-01";
  // The copy keeps TransferID "transfer-01", so the expected "auto:device-01" shows that a set
  // AutoDeviceID decides the key even when both ids are present.
  transferState automatic = manual;
  automatic.AutoDeviceID = "device-01";
  transferState noID;

  struct Case {
    const char* name;
    const transferState* transfer;
    std::string key;
    bool isAuto;
  };
  const Case cases[] = {
      {"manual", &manual, "manual:transfer-01", false},
      {"automatic by device", &automatic, "auto:device-01", true},
      {"empty id", &noID, "", false},
      {"absent", nullptr, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = transferTaskKey(c.transfer);
    EXPECT_EQ(k.key, c.key);
    EXPECT_EQ(k.isAuto, c.isAuto);
  }
  // An empty id gives an empty key, not a bare "auto:" or "manual:" prefix, under which transfers
  // without an id would all share one task.
  EXPECT_EQ(autoTransferTaskKey(""), "");
  EXPECT_EQ(manualTransferTaskKey(""), "");
}

using TransferTasks = StatusFixture;

TEST_F(TransferTasks, EmptyKeyCreatesNothingAndKeepsTheForeground) {
  std::lock_guard lock(a->board.mu);
  // A real foreground task comes first, so that the calls with an empty key have something they
  // could disturb.
  ASSERT_NE(activateTaskLocked(a->board, "manual:m1", false), nullptr);
  EXPECT_EQ(activateTaskLocked(a->board, "", true), nullptr);
  EXPECT_EQ(ensureTaskLocked(a->board, "", false), nullptr);
  // The last argument asks for the ended task's record to be preserved. No task has the empty key,
  // so the label checked below must stay empty.
  deactivateTaskKeyLocked(a->board, "", true);
  EXPECT_EQ(a->board.transferTasks.size(), 1u);
  EXPECT_EQ(a->board.foregroundTransfer, "manual:m1");
  // One creation used one number; the refused calls must not use up any.
  EXPECT_EQ(a->board.transferTaskSeq, 1u);
  EXPECT_TRUE(a->board.lastTransferLabel.empty());
}

TEST_F(TransferTasks, CreationAloneNeitherActivatesNorTakesTheForeground) {
  std::lock_guard lock(a->board.mu);
  auto* t = ensureTaskLocked(a->board, "auto:d1", true);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->Active);
  // The sequence number is given at creation, but the revision stays 0 until the first activation.
  EXPECT_EQ(t->Revision, 0u);
  EXPECT_EQ(t->Sequence, 1u);
  EXPECT_TRUE(a->board.foregroundTransfer.empty());
  EXPECT_EQ(ensureTaskLocked(a->board, "auto:d1", true), t);  // found, not created again
  EXPECT_EQ(a->board.transferTaskSeq, 1u);
}

// Each step: "+key" activates, "=key" only creates, "-key" ends the task. The foreground is read
// after a final choice, as painting does.
TEST_F(TransferTasks, ForegroundRules) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string foreground;
  };
  const Case cases[] = {
      {"manual takes it from automatic", {"+auto:A", "+manual:M"}, "manual:M"},
      {"automatic never takes it from manual", {"+manual:M", "+auto:A"}, "manual:M"},
      {"first automatic keeps it", {"+auto:A", "+auto:B", "+auto:B"}, "auto:A"},
      {"oldest automatic follows the ended one",
       {"+auto:A", "+auto:B", "+auto:C", "+auto:C", "-auto:A"},
       "auto:B"},
      {"automatic returns after manual ends", {"+auto:A", "+manual:M", "-manual:M"}, "auto:A"},
      {"running manual keeps it from a newer manual", {"+manual:M", "+manual:N"}, "manual:M"},
      {"oldest manual follows the ended one",
       {"+manual:M", "+manual:N", "+manual:O", "-manual:M"},
       "manual:N"},
      // B was activated first, so it keeps the foreground although A is older.
      {"current automatic stays before an older one", {"=auto:A", "+auto:B", "+auto:A"}, "auto:B"},
      {"an inactive created task never shows", {"=manual:M"}, ""},
      {"nothing left", {"+manual:M", "+auto:A", "-auto:A", "-manual:M"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The app is replaced before its board is locked, because the mutex is part of that board. The
    // guard ends with each round, so the mutex is free when the next round replaces the app.
    a = freshApp();
    std::lock_guard lock(a->board.mu);
    for (const auto& step : c.steps) {
      // The first character is the action and the rest is the key: "+auto:A" activates "auto:A",
      // and the key's prefix makes it automatic.
      const std::string key = step.substr(1);
      const bool isAuto = key.starts_with("auto:");
      if (step[0] == '+') activateTaskLocked(a->board, key, isAuto);
      if (step[0] == '=') ensureTaskLocked(a->board, key, isAuto);
      if (step[0] == '-') deactivateTaskKeyLocked(a->board, key, true);
    }
    auto fg = chooseForegroundTaskLocked(a->board);
    // The choice is both returned and stored on the board, and the two must agree. With no task to
    // show, the key is empty and the task pointer null.
    EXPECT_EQ(fg.key, c.foreground);
    EXPECT_EQ(a->board.foregroundTransfer, c.foreground);
    EXPECT_EQ(fg.task == nullptr, c.foreground.empty());
  }
}

TEST_F(TransferTasks, SnapshotShowsForegroundThenThePreservedRecord) {
  std::lock_guard lock(a->board.mu);
  auto* autoTask = activateTaskLocked(a->board, "auto:d1", true);
  autoTask->UI.Mode = ReceiveMode::AutoRelay;
  autoTask->UI.FileName = "auto.HEIC";
  auto* manualTask = activateTaskLocked(a->board, "manual:m1", false);
  manualTask->UI.Mode = ReceiveMode::Direct;
  manualTask->UI.FileName = "manual.HEIC";
  manualTask->UI.Active = false;  // paused: still counted and still in front

  auto snap = snapshotTransferUILocked(a->board);
  EXPECT_EQ(snap.ui.FileName, "manual.HEIC");
  EXPECT_EQ(snap.label, "Transfer");
  EXPECT_EQ(snap.activeCount, 2);
  EXPECT_EQ(activeTransferCountLocked(a->board), 2);
  // The foreground task is Direct; the relay flag comes from the automatic task behind it, so the
  // snapshot has to look at more than the task it shows.
  EXPECT_TRUE(snap.relayActive);

  deactivateTaskKeyLocked(a->board, "manual:m1", false);  // not preserved
  snap = snapshotTransferUILocked(a->board);
  EXPECT_EQ(snap.ui.FileName, "auto.HEIC");
  EXPECT_EQ(snap.label, "Auto Backup");
  EXPECT_TRUE(snap.ui.Active);

  deactivateTaskKeyLocked(a->board, "auto:d1", true);
  // With no task left, the snapshot falls back to the record kept by the preserving end: file name
  // and label remain, but Active is false and the count is 0.
  snap = snapshotTransferUILocked(a->board);
  EXPECT_EQ(snap.ui.FileName, "auto.HEIC");
  EXPECT_FALSE(snap.ui.Active);
  EXPECT_EQ(snap.label, "Auto Backup");
  EXPECT_EQ(snap.activeCount, 0);
  EXPECT_FALSE(snap.relayActive);
  EXPECT_FALSE(anyTransferActiveLocked(a->board));
  EXPECT_TRUE(a->board.transferTasks.empty());
  EXPECT_TRUE(a->board.foregroundTransfer.empty());

  // The same key again is a new, younger task.
  auto* again = activateTaskLocked(a->board, "auto:d1", true);
  // "auto:d1" took number 1 and "manual:m1" number 2, so the new task gets 3: numbers of ended
  // tasks are not reused. The revision starts over and is 1 after this first activation.
  EXPECT_EQ(again->Sequence, 3u);
  EXPECT_EQ(again->Revision, 1u);
}

// The delayed ends run on the App's timer thread: run this under the thread sanitizer too.
TEST_F(TransferTasks, PausedTaskEndsAfterItsDelayUnlessActiveAgain) {
  const auto left = manual("left-alone", {1000});
  const auto reactivated = manual("reactivated", {1000});
  const auto chunked = automatic("auto_chunked", "device-01", {1000});
  // Pausing arms a delayed end for each of the three. One is then left alone, one is activated
  // again directly, and one moves on with its next chunk.
  for (const auto* t : {&left, &reactivated, &chunked}) {
    startReceiving(a->board, ReceiveMode::Direct, *t);
    beginReceivingFile(a->board, ReceiveMode::Direct, *t, t->Files[0]);
    transferPaused(a->board, ReceiveMode::Direct, *t);
  }
  {
    std::lock_guard lock(a->board.mu);
    EXPECT_EQ(activeTransferCountLocked(a->board), 3);  // paused tasks still count
    activateTransferTaskLocked(a->board, &reactivated);
  }
  // Progress from offset 0 to 500 of 1000 has to count as activity, just as the direct activation
  // does, so the end armed by the pause leaves this task in place.
  auto moved = chunked;
  moved.Files[0].Offset = 500;
  updateReceivingProgress(a->board, ReceiveMode::Direct, moved, moved.Files[0]);
  // Read after the last call made here, so that whatever is added during the wait comes from the
  // delayed ends.
  const int before = refreshes.load();

  ASSERT_TRUE(a->delayed.waitIdle(30s));
  std::lock_guard lock(a->board.mu);
  EXPECT_FALSE(a->board.transferTasks.contains("manual:left-alone"));
  EXPECT_TRUE(a->board.transferTasks.contains("manual:reactivated"));
  EXPECT_TRUE(a->board.transferTasks.contains("auto:device-01"));
  EXPECT_EQ(a->board.lastTransferLabel, "Transfer");
  EXPECT_EQ(a->board.lastTransferUI.FileName, "IMG_0.HEIC");
  EXPECT_FALSE(a->board.lastTransferUI.Active);
  EXPECT_EQ(refreshes.load(), before + 1);  // only the end that acted repaints
}

TEST_F(TransferTasks, ExpiryEndsAnUnchangedTaskEvenWhileActive) {
  uint64_t kept = 0;
  uint64_t expiring = 0;
  {
    std::lock_guard lock(a->board.mu);
    // The revision is read under the same lock as the activation. "auto:kept" is armed with 1, and
    // the later activation raises it past 1, so an end armed for 1 no longer matches.
    kept = activateTaskLocked(a->board, "auto:kept", true)->Revision;
    auto* t = activateTaskLocked(a->board, "auto:expiring", true);
    t->UI.FileName = "last.HEIC";
    expiring = t->Revision;
  }
  scheduleTaskExpiry(a->board, "auto:kept", kept, 1ms);
  scheduleTaskExpiry(a->board, "auto:expiring", expiring, 1ms);
  // An empty key names no task, so this end must leave both others alone.
  scheduleTaskExpiry(a->board, "", 0, 1ms);
  {
    std::lock_guard lock(a->board.mu);
    activateTaskLocked(a->board, "auto:kept", true);  // raises the revision: its end must not act
  }
  // An end can only fire once its delay passed; the ones that could act are now all done.
  ASSERT_TRUE(a->delayed.waitIdle(30s));
  std::lock_guard lock(a->board.mu);
  EXPECT_TRUE(a->board.transferTasks.contains("auto:kept"));
  EXPECT_FALSE(a->board.transferTasks.contains("auto:expiring"));
  EXPECT_EQ(a->board.lastTransferUI.FileName, "last.HEIC");
  EXPECT_EQ(a->board.foregroundTransfer, "auto:kept");
}

// Apps come and go with ends still armed or just firing: none may touch a destroyed App, and
// none may hold up the end of one.
TEST_F(TransferTasks, DestroyingTheAppDropsArmedEnds) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto app = freshApp();
    uint64_t rev = 0;
    {
      std::lock_guard lock(app->board.mu);
      rev = activateTaskLocked(app->board, "manual:m1", false)->Revision;
    }
    scheduleTaskExpiry(app->board, "manual:m1", rev, 1h);
    // The delay runs through 0, 1 and 2 ms, for example 1 ms at i = 4, so that the app's
    // destruction meets this end at varying moments. The hour-long one above keeps at least one
    // end pending whatever the short one has done.
    scheduleTaskExpiry(app->board, "manual:m1", rev, std::chrono::milliseconds(i % 3));
    EXPECT_GE(app->delayed.pending(), 1u) << "the hour-long end is armed";
    // Dropped, not waited for: the end of the App comes long before the hour.
    auto ended = std::async(std::launch::async, [&app] { app.reset(); });
    // Destruction runs on a thread of its own so that its time can be bounded: 10 s is ample for
    // dropping ends and far below the armed hour.
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    ended.get();
  }
}

}  // namespace
}  // namespace pelicove
