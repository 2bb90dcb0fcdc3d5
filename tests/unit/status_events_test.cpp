/*
 * Checks how transfer events turn into the headline, the panel numbers and the repaint requests on
 * the status board. The first tests cover the pure helpers that format, animate and sum; the
 * fixture tests then send events to a board and read the outcome back through status(),
 * statusKind() or the task map. Tasks are keyed "manual:" plus the transfer id or "auto:" plus the
 * device id, so successive automatic transfers from one device share a task. Speed and throttling
 * follow the fixture's clock, moved by advance(), while the delayed announcement and the animation
 * loop are awaited in real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "receive/handlers.h"
#include "status/animation.h"
#include "status/progress_events.h"
#include "status/run_progress.h"
#include "status/status_format.h"
#include "status/transfer_tasks.h"
#include "status/transfer_totals.h"
#include "status_fixture.h"

namespace pelicove {
namespace {

using testing::StatusFixture;
using namespace std::chrono_literals;

TEST(StatusFormat, Bytes) {
  const struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {(1 << 20) - 1, "1024 KB"},
      {1 << 20, "1.0 MB"},
      {(1 << 30) - 1, "1024.0 MB"},
      {int64_t{1} << 30, "1.00 GB"},
      {int64_t{5} << 40, "5120.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.n), c.want) << c.n;
}

// Rates up to 1 and NaN count as not measured yet. Other rates lose their fraction before
// formatting: 1.9 gives 1 B/s. The 1e300 row matches 9e18 bytes divided by 2^30, a limit just
// under the int64_t maximum of about 9.22e18.
TEST(StatusFormat, Speed) {
  const struct {
    double bps;
    const char* want;
  } cases[] = {
      {0, "Measuring speed…"},
      {1, "Measuring speed…"},
      {std::nan(""), "Measuring speed…"},
      {1.9, "1 B/s"},
      {1536.7, "2 KB/s"},
      {3.5 * (1 << 20), "3.5 MB/s"},
      {1e300, "8381903171.54 GB/s"},  // clamped, never an overflowing cast
  };
  for (const auto& c : cases) EXPECT_EQ(formatSpeed(c.bps), c.want) << c.bps;
}

// The dot count is tick % 3 + 1, so tick 19 gives two dots. The whole trailing run of "…" and "."
// is replaced, even when mixed as in "Waiting…...", while a single full stop as in "Done." is
// ordinary punctuation and stays.
TEST(StatusFormat, WaitingTextsAnimateWithOneToThreeDots) {
  const struct {
    const char* headline;
    int tick;
    const char* want;
  } cases[] = {
      {"Creating QR code…", 0, "Creating QR code."},
      {"Creating QR code…", 1, "Creating QR code.."},
      {"Creating QR code…", 2, "Creating QR code..."},
      {"Creating QR code…", 19, "Creating QR code.."},
      {"Creating QR code...", 0, "Creating QR code."},
      {"Creating QR code.....", 2, "Creating QR code..."},
      {"Waiting…...", 0, "Waiting."},
      {"Transfer complete", 1, "Transfer complete"},
      {"Done.", 1, "Done."},
      {"…", 1, ".."},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(animatedStatus(c.headline, c.tick), c.want) << c.headline << " " << c.tick;
  }
}

// Animation depends on wording as well as on trailing dots: "iPhone connected" has none and still
// animates. Letter case does not matter, and mentioning an iPhone is not enough, as the scan
// prompt shows.
TEST(StatusFormat, WhichHeadlinesAnimate) {
  const struct {
    const char* headline;
    bool want;
  } cases[] = {
      {"iPhone connected", true}, {"Receiving from iPhone · Relay", true},
      {"RECONNECTING", true},     {"Creating QR code…", true},
      {"Verifying", true},        {"Auto Backup · preparing 3 item(s)…", true},
      {"Please wait...", true},   {"Transfer complete", false},
      {"Sending paused", false},  {"Scan this QR code with Pelicove on your iPhone", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldAnimateStatus(c.headline), c.want) << c.headline;
}

// A completed file counts its size and an unfinished one its offset, held between 0 and the size.
// Size -1 marks a file of unknown length: it turns the total into 0, yet its offset still counts
// while it is unfinished, so 100 + 40 gives 140 received.
TEST(TransferTotals, CountsWhatEachFileHolds) {
  auto file = [](int64_t size, int64_t offset, bool completed) {
    fileState f;
    f.Size = size;
    f.Offset = offset;
    f.Completed = completed;
    return f;
  };
  const struct {
    const char* name;
    std::vector<fileState> files;
    int64_t total;
    int64_t received;
  } cases[] = {
      {"empty", {}, 0, 0},
      {"completed counts its size", {file(100, 0, true), file(50, 20, false)}, 150, 120},
      {"offset beyond size counts the size", {file(100, 300, false)}, 100, 100},
      {"negative offset counts nothing", {file(100, -7, false)}, 100, 0},
      {"streaming file counts its offset and hides the total",
       {file(100, 100, true), file(-1, 40, false)},
       0,
       140},
      {"completed streaming file adds nothing", {file(-1, 40, true), file(10, 5, false)}, 0, 5},
      {"sums saturate",
       {file(INT64_MAX, INT64_MAX, true), file(10, 10, true)},
       INT64_MAX,
       INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transferState t;
    t.Files = c.files;
    auto got = transferTotals(&t);
    EXPECT_EQ(got.total, c.total);
    EXPECT_EQ(got.received, c.received);
  }
  // A null transfer is valid input and counts as nothing.
  EXPECT_EQ(transferTotals(nullptr).total, 0);
}

// Positions are one-based, which leaves 0 free to mean "not found" or a null argument. A copy of a
// record is still found through its ID, so copyOfC gives 3.
TEST(TransferTotals, FileIndexBySameRecordOrID) {
  transferState t;
  t.Files.resize(3);
  t.Files[0].ID = "a";
  t.Files[1].ID = "b";
  t.Files[2].ID = "c";
  fileState copyOfC = t.Files[2];
  fileState stranger;
  stranger.ID = "z";
  EXPECT_EQ(transferFileIndex(&t, &t.Files[1]), 2);
  EXPECT_EQ(transferFileIndex(&t, &copyOfC), 3);
  EXPECT_EQ(transferFileIndex(&t, &stranger), 0);
  EXPECT_EQ(transferFileIndex(nullptr, &copyOfC), 0);
  EXPECT_EQ(transferFileIndex(&t, nullptr), 0);
}

// A stream's files change one at a time, in any order: the running totals always equal a count
// of the whole transfer, also when they give up on sums too large to keep.
TEST(TransferTotals, RunningTotalsFollowFilesChangedOneAtATime) {
  const struct {
    const char* name;
    std::vector<int64_t> sizes;
  } cases[] = {
      {"known sizes", {10, 0, 300, 7, 1'000'000}},
      {"a streaming file", {10, -1, 20}},
      {"sums too large", {INT64_MAX, 5, INT64_MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transferState t;
    for (int64_t size : c.sizes) {
      fileState f;
      f.Size = size;
      t.Files.push_back(f);
    }
    // One instance lives through all the steps of a case, so an error in a single update would
    // carry into later comparisons.
    RunningTotals running;
    // A fixed seed makes the sequence of changes the same on every run, so a reported step can be
    // reproduced. The arithmetic is unsigned because wrapping is then well defined.
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t below) {
      seed = seed * 1'103'515'245u + 12'345u;
      // The upper bits are used because the low bits of such a generator repeat after very short
      // periods.
      return (seed >> 16) % below;
    };
    for (int step = 0; step < 300; ++step) {
      fileState& f = t.Files[next(static_cast<uint32_t>(t.Files.size()))];
      switch (next(4)) {
        case 0:  // begun again, or resumed
          f.Completed = false;
          // For the size -1 file the integer division gives 0, so a resumed streaming file starts
          // from offset 0.
          f.Offset = next(2) ? 0 : f.Size / 2;
          break;
        case 1:  // a chunk, possibly past the size
          // The guard keeps the signed addition from overflowing when an earlier step moved the
          // offset to INT64_MAX.
          if (f.Offset < INT64_MAX - 5000) f.Offset += next(5000);
          break;
        case 2:  // verified
          f.Completed = true;
          // For the streaming file this leaves offset -1, so the running totals also meet a
          // negative offset.
          f.Offset = f.Size;
          break;
        default:  // refused at its finish
          f.Offset = 0;
          break;
      }
      const auto want = transferTotals(&t);
      // Exactly one file has changed since the previous call, and it is the one passed in; the
      // result must match the full recount in want.
      const auto got = running.of(t, f);
      ASSERT_EQ(got.total, want.total) << "step " << step;
      ASSERT_EQ(got.received, want.received) << "step " << step;
    }
  }
  // A record that is not one of the transfer's is counted with the whole transfer.
  transferState t;
  t.Files.resize(2);
  t.Files[0].Size = 4;
  t.Files[1].Size = 6;
  fileState copy = t.Files[1];
  copy.Offset = 6;
  RunningTotals running;
  // The copy claims 6 received bytes, but the transfer's own record still has offset 0. Counting
  // the transfer itself gives 0, so a foreign record cannot leak into the totals.
  EXPECT_EQ(running.of(t, copy).received, 0);
  EXPECT_EQ(running.of(t, t.Files[0]).total, 10);
}

using StatusEvents = StatusFixture;

// A report is automatic when either the mode or the "auto_" id prefix says so; the "automatic by
// id" row has the plain Relay mode. In the preparing rows relay modes give "warn" and direct ones
// "good". The state is matched without regard to case, and an unknown state leaves headline and
// tasks alone.
TEST_F(StatusEvents, SenderStatusReports) {
  struct Case {
    const char* name;
    ReceiveMode mode;
    std::string transferID;
    std::string state;
    int64_t fileCount;
    std::string headline;
    std::string kind;
    const char* taskKey;  // the task that must exist afterwards, or nullptr for none
  };
  const Case cases[] = {
      {"manual preparing", ReceiveMode::Relay, "t-000001", "preparing", 4,
       "iPhone is preparing 4 file(s) · Relay…", "warn", "manual:t-000001"},
      {"capitals and no count", ReceiveMode::Direct, "t-000001", "PREPARING", 0,
       "iPhone is preparing 1 file(s) · Direct…", "good", "manual:t-000001"},
      {"automatic by mode", ReceiveMode::AutoDirect, "t-000001", "preparing", -3,
       "Auto Backup · preparing 1 item(s)…", "good", "auto:device-01"},
      {"automatic by id", ReceiveMode::Relay, "auto_t-000001", "Preparing", 7,
       "Auto Backup · preparing 7 item(s)…", "warn", "auto:device-01"},
      {"manual failed", ReceiveMode::Direct, "t-000001", "Failed", 1,
       "iPhone could not prepare the selected files", "warn", nullptr},
      {"automatic failed", ReceiveMode::AutoRelay, "t-000001", "failed", 1,
       "Auto Backup is waiting to try again", "warn", nullptr},
      {"manual cancelled", ReceiveMode::Direct, "t-000001", "CANCELLED", 1,
       "Preparation stopped on iPhone", "warn", nullptr},
      {"automatic cancelled", ReceiveMode::AutoDirect, "t-000001", "cancelled", 1,
       "Auto Backup stopped on iPhone", "warn", nullptr},
      {"other text", ReceiveMode::Direct, "t-000001", "uploading", 1, "Starting Pelicove…",
       "neutral", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own App, since tasks and revisions left by one report would distort the
    // next row.
    a = freshApp();
    // Both tasks exist before the report, so an end must remove exactly one of them.
    startReceiving(a->board, ReceiveMode::Direct, manual("t-000001"));
    startReceiving(a->board, ReceiveMode::AutoDirect, automatic("auto_t-000002", "device-01"));
    setStatus(a->board, "Starting Pelicove…", "neutral");
    // Taken after the setup calls, so that only the report's own repaint is counted.
    const int before = refreshes.load();
    uint64_t autoRevision = 0;
    {
      std::lock_guard lock(a->board.mu);
      autoRevision = a->board.autoUIRevision;
    }

    senderStatus(a->board, c.mode, c.transferID, c.state, c.fileCount, "device-01");

    // One repaint is expected for every row, including "other text", whose headline does not
    // change.
    EXPECT_EQ(refreshes.load(), before + 1);
    EXPECT_EQ(status(), c.headline);
    EXPECT_EQ(statusKind(), c.kind);
    // status() and statusKind() take this lock themselves, so they are read before the test holds
    // it for the rest of the row.
    std::lock_guard lock(a->board.mu);
    // The row's name decides what is expected here: an automatic case must have a name that starts
    // with "automatic", or the checks below look at the wrong task.
    const bool automatic = std::string(c.name).starts_with("automatic");
    EXPECT_EQ(a->board.autoUIRevision, autoRevision + (automatic ? 1 : 0));
    if (c.taskKey != nullptr) {
      ASSERT_TRUE(a->board.transferTasks.contains(c.taskKey));
      const auto& t = a->board.transferTasks.at(c.taskKey);
      EXPECT_TRUE(t.Active);
      EXPECT_TRUE(t.UI.Active);
      EXPECT_EQ(t.UI.Mode, c.mode);
      // A missing or negative count is shown as one item: both 0 and -3 become 1.
      EXPECT_EQ(t.UI.FileCount, std::max<int64_t>(c.fileCount, 1));
    } else if (c.state != "uploading") {
      // The automatic task was started by auto_t-000002 but is ended by a report for t-000001,
      // because its key holds the device and not the transfer.
      const char* ended = automatic ? "auto:device-01" : "manual:t-000001";
      EXPECT_FALSE(a->board.transferTasks.contains(ended));
      EXPECT_EQ(a->board.transferTasks.size(), 1u);
    } else {
      EXPECT_EQ(a->board.transferTasks.size(), 2u);
    }
  }
}

// A preparing report for the next automatic transfer must not replace the "receiving" headline
// while a file is on its way. The item count does change, from the 2 files of the running transfer
// to the announced 9.
TEST_F(StatusEvents, AutomaticPreparingWhileFilesAreComing) {
  auto t = automatic("auto_t-000001", "device-01", {100, 200});
  startReceiving(a->board, ReceiveMode::AutoRelay, t);
  beginReceivingFile(a->board, ReceiveMode::AutoRelay, t, t.Files[1]);
  senderStatus(a->board, ReceiveMode::AutoRelay, "auto_t-000002", "preparing", 9, "device-01");
  EXPECT_EQ(status(), "Auto Backup · receiving from iPhone");
  EXPECT_EQ(statusKind(), "warn");
  std::lock_guard lock(a->board.mu);
  const auto& ui = a->board.transferTasks.at("auto:device-01").UI;
  EXPECT_EQ(ui.FileName, "IMG_1.HEIC");  // kept: the panel goes on showing the file
  EXPECT_EQ(ui.FileCount, 9);
  EXPECT_EQ(ui.AutoDeviceID, "device-01");
}

// Starting sets the headline, and beginning a file fills in its position, name and sizes. Received
// bytes are 100 for the completed file plus 50 for the second, hence 150.
TEST_F(StatusEvents, StartAndBeginFillThePanel) {
  auto t = manual("t-000001", {100, 200, -1});
  t.Files[0].Completed = true;
  t.Files[1].Offset = 50;
  startReceiving(a->board, ReceiveMode::Relay, t);
  EXPECT_EQ(status(), "Receiving from iPhone · Relay");
  EXPECT_EQ(statusKind(), "warn");
  beginReceivingFile(a->board, ReceiveMode::Relay, t, t.Files[1]);
  {
    std::lock_guard lock(a->board.mu);
    auto snap = snapshotTransferUILocked(a->board);
    EXPECT_EQ(snap.label, "Transfer");
    EXPECT_TRUE(snap.ui.Active);
    EXPECT_EQ(snap.ui.FileIndex, 2);
    EXPECT_EQ(snap.ui.FileCount, 3);
    EXPECT_EQ(snap.ui.FileName, "IMG_1.HEIC");
    EXPECT_EQ(snap.ui.FileBytes, 50);
    EXPECT_EQ(snap.ui.FileSize, 200);
    EXPECT_TRUE(snap.ui.ShowFileProgress);
    EXPECT_EQ(snap.ui.TotalBytes, 0);  // a streaming file hides the total
    EXPECT_EQ(snap.ui.TotalReceived, 150);
  }
  beginReceivingFile(a->board, ReceiveMode::Relay, t, t.Files[2]);
  std::lock_guard lock(a->board.mu);
  // Without a known size there is nothing to measure progress against, so the file's progress
  // display is off.
  EXPECT_FALSE(a->board.transferTasks.at("manual:t-000001").UI.ShowFileProgress);
}

// Both transfers come from device-01 and so use one task. The second start replaces the counts and
// the mode but keeps the last file name and speed, which spares the panel a blank moment between
// transfers. The speed is 1000 bytes over the 1 s advanced.
TEST_F(StatusEvents, AutomaticTaskKeepsItsFileAndSpeedAcrossTransfers) {
  auto first = automatic("auto_t-000001", "device-01", {1000});
  startReceiving(a->board, ReceiveMode::AutoDirect, first);
  beginReceivingFile(a->board, ReceiveMode::AutoDirect, first, first.Files[0]);
  advance(1s);
  first.Files[0].Offset = 1000;
  updateReceivingProgress(a->board, ReceiveMode::AutoDirect, first, first.Files[0]);

  auto second = automatic("auto_t-000002", "device-01", {10, 20, 30});
  startReceiving(a->board, ReceiveMode::AutoRelay, second);
  EXPECT_EQ(status(), "Auto Backup · receiving from iPhone");
  EXPECT_EQ(statusKind(), "warn");
  std::lock_guard lock(a->board.mu);
  ASSERT_EQ(a->board.transferTasks.size(), 1u);
  const auto& ui = a->board.transferTasks.at("auto:device-01").UI;
  EXPECT_EQ(ui.FileName, "IMG_0.HEIC");
  EXPECT_DOUBLE_EQ(ui.SpeedBps, 1000.0);
  EXPECT_EQ(ui.FileCount, 3);
  EXPECT_EQ(ui.TotalBytes, 60);
  EXPECT_EQ(ui.Mode, ReceiveMode::AutoRelay);
  EXPECT_TRUE(ui.LastRefreshAt.isZero());
}

// Samples at least 0.35 s apart blend 0.65 of the old speed with 0.35 of the new one.
TEST_F(StatusEvents, SpeedBlend) {
  auto t = manual("t-000001", {100'000'000});
  startReceiving(a->board, ReceiveMode::Direct, t);
  auto speed = [&] {
    std::lock_guard lock(a->board.mu);
    return a->board.transferTasks.at("manual:t-000001").UI.SpeedBps;
  };
  // Time passes before the offset changes, so the given delay is the time in which the new bytes
  // arrived.
  auto chunk = [&](std::chrono::milliseconds after, int64_t offset) {
    advance(after);
    t.Files[0].Offset = offset;
    updateReceivingProgress(a->board, ReceiveMode::Direct, t, t.Files[0]);
    return speed();
  };
  EXPECT_EQ(chunk(200ms, 500'000), 0);             // too soon after the start
  EXPECT_DOUBLE_EQ(chunk(300ms, 1'000'000), 2e6);  // first sample: taken as it is
  EXPECT_DOUBLE_EQ(chunk(340ms, 1'500'000), 2e6);  // 0.34 s: no sample
  // The skipped chunk did not move the sample start: 0.34 s + 0.66 s make 1 s, in which 3,000,000
  // bytes arrived. The blend is 1.3e6 + 1.05e6 = 2.35e6.
  EXPECT_DOUBLE_EQ(chunk(660ms, 4'000'000), 0.65 * 2e6 + 0.35 * 3e6);
  // No new bytes makes the new sample 0, so the speed decays to 0.65 of its value, 1,527,500, and
  // does not drop to zero at once.
  EXPECT_DOUBLE_EQ(chunk(500ms, 4'000'000), 0.65 * (0.65 * 2e6 + 0.35 * 3e6));  // a stall
}

// A chunk may arrive for a task that was never started; it then creates the task but does not take
// the foreground from t-front. With 5,000,000 bytes, a speed below 1 means more than 5,000,000
// seconds of measured time, about 58 days.
TEST_F(StatusEvents, ChunkOfAnUnknownTaskMeasuresNearZeroAndLeavesTheForeground) {
  startReceiving(a->board, ReceiveMode::Direct, manual("t-front"));
  auto t = manual("t-000001", {10'000'000});
  t.Files[0].Offset = 5'000'000;
  updateReceivingProgress(a->board, ReceiveMode::Direct, t, t.Files[0]);
  std::lock_guard lock(a->board.mu);
  const auto& task = a->board.transferTasks.at("manual:t-000001");
  EXPECT_TRUE(task.Active);
  EXPECT_EQ(task.Revision, 0u);
  EXPECT_GT(task.UI.SpeedBps, 0);
  EXPECT_LT(task.UI.SpeedBps, 1);  // bytes over the time since the zero time
  EXPECT_EQ(a->board.foregroundTransfer, "manual:t-front");
}

TEST_F(StatusEvents, ChunkRepaintsAtMostEvery400ms) {
  auto t = manual("t-000001", {1000});
  startReceiving(a->board, ReceiveMode::Direct, t);
  const int start = refreshes.load();
  const struct {
    std::chrono::milliseconds after;
    // Repaints are cumulative while the delays are relative to the previous step. The chunks fall
    // at 0, 100, 399, 400, 799 and 800 ms, and those at 0, 400 and 800 repaint.
    int repaints;
  } steps[] = {{0ms, 1}, {100ms, 1}, {299ms, 1}, {1ms, 2}, {399ms, 2}, {1ms, 3}};
  for (const auto& s : steps) {
    advance(s.after);
    ++t.Files[0].Offset;
    updateReceivingProgress(a->board, ReceiveMode::Direct, t, t.Files[0]);
    EXPECT_EQ(refreshes.load() - start, s.repaints) << t.Files[0].Offset;
  }
  EXPECT_EQ(status(), "Receiving from iPhone · Direct");  // chunks leave the headline
  // Another task has its own throttle.
  auto other = manual("t-000002", {1000});
  updateReceivingProgress(a->board, ReceiveMode::Direct, other, other.Files[0]);
  EXPECT_EQ(refreshes.load() - start, 4);
}

TEST_F(StatusEvents, ManualTransferCompletes) {
  auto t = manual("t-000001", {100, 200});
  startReceiving(a->board, ReceiveMode::Direct, t);
  t.Files[0].Completed = true;
  t.Files[0].Offset = 100;
  // The last argument tells whether the whole transfer is finished; with false the task goes on
  // and the headline stays.
  fileVerified(a->board, ReceiveMode::Direct, t, t.Files[0], false);
  EXPECT_EQ(status(), "Receiving from iPhone · Direct");
  t.Files[1].Completed = true;
  t.Files[1].Offset = 150;  // offset short of size: the panel shows the size
  fileVerified(a->board, ReceiveMode::Direct, t, t.Files[1], true);
  EXPECT_EQ(status(), "Transfer complete");
  EXPECT_EQ(statusKind(), "good");
  std::lock_guard lock(a->board.mu);
  EXPECT_TRUE(a->board.transferTasks.empty());
  // The task is already gone, yet the snapshot still describes the finished transfer, from a
  // record kept for the panel. Its received total is 100 + 200 = 300, using the size of the second
  // file and not its offset of 150.
  auto snap = snapshotTransferUILocked(a->board);
  EXPECT_EQ(snap.label, "Transfer");
  EXPECT_FALSE(snap.ui.Active);
  EXPECT_EQ(snap.ui.FileIndex, 2);
  EXPECT_EQ(snap.ui.FileBytes, 200);
  EXPECT_EQ(snap.ui.TotalReceived, 300);
  EXPECT_EQ(snap.ui.SpeedBps, 0);
}

// An automatic transfer that is done while the device's scan still counts more assets keeps its
// task (ended 15 s later); a finished scan ends it at once and announces the end after 1.2 s,
// unless another automatic event came in between.
TEST_F(StatusEvents, AutomaticTransferComplete) {
  struct Case {
    const char* name;
    int64_t total;
    int64_t completed;
    bool eventInBetween;
    bool taskKept;
    const char* finalHeadline;
  };
  const Case cases[] = {
      {"scan not reported", 0, 0, false, true, "Auto Backup · receiving from iPhone"},
      {"5 of 10", 10, 5, false, true, "Auto Backup · receiving from iPhone"},
      {"10 of 10", 10, 10, false, false, "Auto Backup complete"},
      {"10 of 10, then the phone prepares more", 10, 10, true, true,
       "Auto Backup · preparing 2 item(s)…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a = freshApp();
    // The scan counts are stored before the transfer runs, because its completion compares them to
    // decide whether the task may end.
    if (c.total > 0) setAutoRunProgress(a->board, "device-01", c.total, c.completed);
    auto t = automatic("auto_t-000001", "device-01", {100});
    startReceiving(a->board, ReceiveMode::AutoRelay, t);
    t.Files[0].Completed = true;
    uint64_t revision = 0;
    {
      std::lock_guard lock(a->board.mu);
      revision = a->board.transferTasks.at("auto:device-01").Revision;
    }
    fileVerified(a->board, ReceiveMode::AutoRelay, t, t.Files[0], true);
    // Even with a finished scan the headline does not change at once; completion is announced only
    // after the delay.
    EXPECT_EQ(status(), "Auto Backup · receiving from iPhone");
    EXPECT_EQ(statusKind(), "good");
    {
      std::lock_guard lock(a->board.mu);
      auto it = a->board.transferTasks.find("auto:device-01");
      if (c.total > 0 && c.completed >= c.total) {
        EXPECT_EQ(it, a->board.transferTasks.end());
        EXPECT_EQ(a->board.lastTransferLabel, "Auto Backup");
        EXPECT_EQ(a->delayed.pending(), 1u);  // the announcement
      } else {
        ASSERT_NE(it, a->board.transferTasks.end());
        EXPECT_TRUE(it->second.Active);
        EXPECT_TRUE(it->second.UI.Active);
        EXPECT_EQ(it->second.Revision, revision + 1);
        EXPECT_EQ(a->delayed.pending(), 1u);  // its expiry, 15 s away
      }
    }
    // An automatic report raises autoUIRevision, which marks the waiting announcement as outdated.
    // It also creates the device's task again, so the last row expects a task although the
    // finished scan had ended it.
    if (c.eventInBetween)
      senderStatus(a->board, ReceiveMode::AutoRelay, "auto_t-000002", "preparing", 2, "device-01");
    if (c.total > 0 && c.completed >= c.total) {
      // Waiting is practical only for the 1.2 s announcement; the rows that keep their task would
      // have to sit through its 15 s expiry.
      ASSERT_TRUE(a->delayed.waitIdle(30s));
      EXPECT_EQ(status(), c.finalHeadline);
      EXPECT_EQ(statusKind(), c.eventInBetween ? "warn" : "good");
    }
    std::lock_guard lock(a->board.mu);
    EXPECT_EQ(a->board.transferTasks.contains("auto:device-01"), c.taskKept);
  }
}

// Pausing stops the activity shown in the panel but not the count of active transfers, and it
// queues one delayed job. Both rows start as Direct and pause as Relay, so relayActive proves that
// the pause stores the new mode. The device id alone makes the second row automatic.
TEST_F(StatusEvents, PausedTaskStaysCountedWithItsHeadline) {
  const struct {
    transferState transfer;
    const char* headline;
  } cases[] = {
      {manual("t-000001"), "Sending paused"},
      {automatic("auto_t-000001", "device-01"), "Auto Backup paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headline);
    a = freshApp();
    startReceiving(a->board, ReceiveMode::Direct, c.transfer);
    transferPaused(a->board, ReceiveMode::Relay, c.transfer);
    EXPECT_EQ(status(), c.headline);
    EXPECT_EQ(statusKind(), "warn");
    std::lock_guard lock(a->board.mu);
    auto snap = snapshotTransferUILocked(a->board);
    EXPECT_EQ(snap.activeCount, 1);
    EXPECT_TRUE(snap.relayActive);
    EXPECT_FALSE(snap.ui.Active);
    EXPECT_EQ(snap.ui.SpeedBps, 0);
    EXPECT_EQ(a->delayed.pending(), 1u);
  }
}

TEST_F(StatusEvents, CancellingTheLastTaskClearsThePanel) {
  auto done = manual("t-done");
  startReceiving(a->board, ReceiveMode::Direct, done);
  fileVerified(a->board, ReceiveMode::Direct, done, done.Files[0],
               true);  // leaves a preserved record
  auto running = automatic("auto_t-000001", "device-01");
  auto cancelled = manual("t-000002");
  startReceiving(a->board, ReceiveMode::AutoDirect, running);
  startReceiving(a->board, ReceiveMode::Direct, cancelled);

  // Cancelling the foreground task hands the foreground to the one still running. The label left
  // by the finished transfer survives, since the panel is cleared only when no task remains.
  transferCancelled(a->board, cancelled);
  EXPECT_EQ(status(), "Sending stopped");
  EXPECT_EQ(statusKind(), "warn");
  {
    std::lock_guard lock(a->board.mu);
    EXPECT_EQ(a->board.lastTransferLabel, "Transfer");  // another task still runs
    EXPECT_EQ(a->board.foregroundTransfer, "auto:device-01");
  }

  transferCancelled(a->board, running);
  EXPECT_EQ(status(), "Auto Backup stopped");
  std::lock_guard lock(a->board.mu);
  auto snap = snapshotTransferUILocked(a->board);
  // With the last task gone, the preserved record is dropped too; otherwise the panel would go
  // back to showing t-done.
  EXPECT_EQ(snap.label, "");
  EXPECT_EQ(snap.ui.FileCount, 0);
  EXPECT_TRUE(a->board.transferTasks.empty());
}

// With neither a transfer id nor a device id no key can be formed. These events must then return
// without a repaint, a new headline, a task or a delayed job.
TEST_F(StatusEvents, EventsWithoutATaskKeyChangeNothing) {
  transferState noID;
  fileState f;
  const int before = refreshes.load();
  startReceiving(a->board, ReceiveMode::Direct, noID);
  beginReceivingFile(a->board, ReceiveMode::Direct, noID, f);
  updateReceivingProgress(a->board, ReceiveMode::Direct, noID, f);
  fileVerified(a->board, ReceiveMode::Direct, noID, f, true);
  transferPaused(a->board, ReceiveMode::Direct, noID);
  EXPECT_EQ(refreshes.load(), before);
  EXPECT_EQ(status(), "Starting Pelicove…");
  std::lock_guard lock(a->board.mu);
  EXPECT_TRUE(a->board.transferTasks.empty());
  EXPECT_EQ(a->delayed.pending(), 0u);
}

// The loop ticks while the headline waits and returns once the App ends.
using AnimationLoop = testing::StatusFixture;

TEST_F(AnimationLoop, TicksWhileWaitingAndEndsWithTheApp) {
  // The loop needs a headline that animates; with a resting text such as "Transfer complete" the
  // wait below would run to its deadline.
  setStatus(a->board, "Creating QR code…", "neutral");
  const int start = refreshes.load();
  // The thread holds a reference into the App, so it is handed to the App's own thread list and
  // must be joined before the App is gone.
  a->taskThreads.emplace_back([&receiver = *a] { animationLoop(receiver.board); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polling with a deadline lets a slow machine take its time, while a loop that never ticks fails
  // the test and does not hang it.
  while (refreshes.load() < start + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(refreshes.load(), start + 2);
  {
    std::lock_guard lock(a->board.mu);
    EXPECT_GE(a->board.animTick, 2);
    EXPECT_LT(a->board.animTick, 20);
  }
  // The lock above is released first, because the mutex belongs to the App that is destroyed here.
  a.reset();  // joins the loop: it must see the end
}

}  // namespace
}  // namespace pelicove
