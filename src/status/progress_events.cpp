/*
 * Turns the events of a transfer (start, new file, chunk, verified file, pause, cancel) into the
 * state of its task and, except for chunks, into the board's headline. Totals are worked out
 * before the board's mutex is taken; repaints and delayed work come after it is released. Delayed
 * work carries a revision number taken under the lock, either the task's own or the board's count
 * of automatic events, which ties it to the event that scheduled it.
 */
#include "status/progress_events.h"

#include <algorithm>
#include <chrono>

#include "status/status_texts.h"
#include "status/transfer_tasks.h"
#include "status/transfer_totals.h"

namespace pelicove {

namespace {

// Chunks that arrive closer together than this are gathered into one speed sample.
constexpr double kSpeedSampleSeconds = 0.35;
// Weight of the previous speed in the smoothed value; a new sample gets the remaining 0.35.
constexpr double kSpeedKeep = 0.65;
constexpr double kRepaintSeconds = 0.4;
constexpr std::chrono::milliseconds kAutoFileExpiry{15000};
constexpr std::chrono::milliseconds kAutoCompleteDelay{1200};

// The hot path needs no zone offset, so the clock is read without one.
Time instant(StatusBoard& a) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(a.now().time_since_epoch());
  // Rounded down, not towards zero, so that nanos is never negative: half a second before the
  // epoch becomes -1 s and 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  Time t;
  t.unixSeconds = secs.count();
  t.nanos = static_cast<int32_t>((ns - secs).count());
  return t;
}

// Seconds from one instant to the next; huge when from is the zero time.
double secondsBetween(const Time& from, const Time& to) {
  // Whole seconds are subtracted as integers, which loses no precision, and a negative nanosecond
  // part evens out: from 10.9 s to 12.1 s gives 2 - 0.8 = 1.2.
  return static_cast<double>(to.unixSeconds - from.unixSeconds) +
         static_cast<double>(to.nanos - from.nanos) / 1e9;
}

bool isAuto(const transferState& t) {
  return !t.AutoDeviceID.empty();
}

std::string receivingHeadline(const transferState& t, ReceiveMode mode) {
  return isAuto(t) ? std::string(kAutoReceivingHeadline) : manualReceivingHeadline(mode);
}

int64_t fileCount(const transferState& t) {
  return static_cast<int64_t>(t.Files.size());
}

// The fields every file event writes.
void setFileFields(transferUIState& ui, ReceiveMode mode, const transferState& transfer,
                   const fileState& file, const TransferTotals& totals) {
  ui.Mode = mode;
  ui.FileIndex = transferFileIndex(&transfer, &file);
  ui.FileCount = fileCount(transfer);
  ui.FileName = file.Name;
  ui.FileBytes = file.Offset;
  ui.FileSize = file.Size;
  ui.TotalBytes = totals.total;
  ui.TotalReceived = totals.received;
  if (isAuto(transfer)) ui.AutoDeviceID = transfer.AutoDeviceID;
}

void sampleSpeed(transferUIState& ui, const Time& now) {
  const double elapsed = secondsBetween(ui.LastSampleAt, now);
  // Besides spacing the samples, this keeps the division below from a zero or negative time, as
  // after the clock was set back.
  if (!(elapsed >= kSpeedSampleSeconds)) return;
  const double instantBps =
      static_cast<double>(std::max<int64_t>(ui.TotalReceived - ui.LastSampleBytes, 0)) / elapsed;
  // Zero means there is no history yet, so the first sample counts in full. After that, 1000 B/s
  // followed by a sample of 2000 B/s gives 0.65 * 1000 + 0.35 * 2000 = 1350 B/s.
  ui.SpeedBps =
      ui.SpeedBps == 0 ? instantBps : kSpeedKeep * ui.SpeedBps + (1 - kSpeedKeep) * instantBps;
  ui.LastSampleAt = now;
  ui.LastSampleBytes = ui.TotalReceived;
}

bool repaintDue(transferUIState& ui, const Time& now) {
  if (!ui.LastRefreshAt.isZero() && secondsBetween(ui.LastRefreshAt, now) < kRepaintSeconds) {
    return false;
  }
  // Noted before the repaint takes place, so that chunks close behind this one are held back.
  ui.LastRefreshAt = now;
  return true;
}

}  // namespace

void startReceiving(StatusBoard& a, ReceiveMode mode, const transferState& transfer) {
  const auto totals = transferTotals(&transfer);
  const Time now = instant(a);
  {
    MutexLock lock(a.mu);
    auto [task, key] = activateTransferTaskLocked(a, &transfer);
    if (task == nullptr) return;
    auto& ui = task->UI;
    if (isAuto(transfer) && !ui.FileName.empty()) {
      // An automatic task continues across the device's transfers: its file and speed stay.
      ui.Active = true;
      ui.Mode = mode;
      ui.FileCount = fileCount(transfer);
      ui.TotalBytes = totals.total;
      ui.TotalReceived = totals.received;
      ui.LastSampleAt = now;
      ui.LastSampleBytes = totals.received;
      // The zero time makes the next chunk repaint at once instead of waiting out the interval.
      ui.LastRefreshAt = Time{};
    } else {
      transferUIState fresh;
      fresh.Active = true;
      fresh.Mode = mode;
      fresh.FileCount = fileCount(transfer);
      fresh.TotalBytes = totals.total;
      fresh.TotalReceived = totals.received;
      fresh.LastSampleAt = now;
      // Bytes already received are the baseline, so a resumed transfer does not show them as a
      // burst of speed.
      fresh.LastSampleBytes = totals.received;
      ui = std::move(fresh);
      task->Active = true;
    }
    if (isAuto(transfer)) {
      ui.AutoDeviceID = transfer.AutoDeviceID;
      // Outdates an "Auto Backup complete" headline that is still waiting for its delay.
      ++a.autoUIRevision;
    }
    a.status = receivingHeadline(transfer, mode);
    a.statusKind = modeKind(mode);
  }
  refresh(a);
}

void beginReceivingFile(StatusBoard& a, ReceiveMode mode, const transferState& transfer,
                        const fileState& file, const TransferTotals* given) {
  const auto totals = given ? *given : transferTotals(&transfer);
  {
    MutexLock lock(a.mu);
    auto [task, key] = activateTransferTaskLocked(a, &transfer);
    if (task == nullptr) return;
    task->UI.Active = true;
    setFileFields(task->UI, mode, transfer, file, totals);
    // An empty file has no progress to show, and its size could not serve as a divisor.
    task->UI.ShowFileProgress = file.Size > 0;
    if (isAuto(transfer)) ++a.autoUIRevision;
    a.status = receivingHeadline(transfer, mode);
    a.statusKind = modeKind(mode);
  }
  refresh(a);
}

void updateReceivingProgress(StatusBoard& a, ReceiveMode mode, const transferState& transfer,
                             const fileState& file, const TransferTotals* given) {
  const auto totals = given ? *given : transferTotals(&transfer);
  const Time now = instant(a);
  bool due = false;
  {
    MutexLock lock(a.mu);
    const auto k = transferTaskKey(&transfer);
    // Created if missing but not activated: a chunk never moves the foreground.
    auto* task = ensureTaskLocked(a, k.key, k.isAuto);
    if (task == nullptr) return;
    task->Active = true;
    task->UI.Active = true;
    setFileFields(task->UI, mode, transfer, file, totals);
    sampleSpeed(task->UI, now);
    // Decided under the lock, where LastRefreshAt lives. The byte counts are stored for every
    // chunk, so a skipped repaint loses nothing: the next one shows the latest values.
    due = repaintDue(task->UI, now);
  }
  if (due) refresh(a);
}

void fileVerified(StatusBoard& a, ReceiveMode mode, const transferState& transfer,
                  const fileState& file, bool complete, const TransferTotals* given) {
  const auto totals = given ? *given : transferTotals(&transfer);
  const auto k = transferTaskKey(&transfer);
  enum class Then { nothing, expire, announceComplete } then = Then::nothing;
  uint64_t revision = 0;
  {
    MutexLock lock(a.mu);
    auto* task = ensureTaskLocked(a, k.key, k.isAuto);
    if (task == nullptr) return;
    auto& ui = task->UI;
    setFileFields(ui, mode, transfer, file, totals);
    // A verified file is shown as full, whatever offset its state holds.
    ui.FileBytes = file.Size;

    // The flag speaks of the whole transfer, not of this file; until it is set, the task simply
    // stays active.
    if (!complete) {
      task->Active = true;
      ui.Active = true;
      a.status = receivingHeadline(transfer, mode);
    } else if (!isAuto(transfer)) {
      ui.Active = false;
      ui.SpeedBps = 0;
      a.status = "Transfer complete";
      a.statusKind = "good";
      deactivateTaskKeyLocked(a, k.key, true);
    } else {
      // This transfer is done; the device may still have more to send.
      ui.SpeedBps = 0;
      task->Active = true;
      ui.Active = true;
      a.status = kAutoReceivingHeadline;
      a.statusKind = "good";
      ++a.autoUIRevision;
      pelicove::autoRunProgress progress;
      if (auto it = a.autoRunProgress.find(transfer.AutoDeviceID); it != a.autoRunProgress.end()) {
        progress = it->second;
      }
      // A missing or zero total leaves the size of the run unknown, so more files are expected.
      // With 3 of 5 completed the task stays until its expiry; with 5 of 5 it ends now and the
      // completion is announced.
      if (progress.Total <= 0 || progress.Completed < progress.Total) {
        // Raised so that this expiry can be told apart from one scheduled for an earlier event of
        // the same task.
        revision = ++task->Revision;
        then = Then::expire;
      } else {
        // The counter was raised just above, so any automatic event within the next 1.2 seconds
        // changes it and the announcement is dropped.
        revision = a.autoUIRevision;
        deactivateTaskKeyLocked(a, k.key, true);
        then = Then::announceComplete;
      }
    }
  }
  refresh(a);

  if (then == Then::expire) {
    scheduleTaskExpiry(a, k.key, revision, kAutoFileExpiry);
  } else if (then == Then::announceComplete) {
    // The action holds a reference to the board, which must outlive it; stopping the timer drops a
    // pending action or waits for a running one.
    a.delayed.after(kAutoCompleteDelay, [&a, revision] {
      {
        MutexLock lock(a.mu);
        if (a.autoUIRevision != revision) return;  // another automatic event came first
        a.status = "Auto Backup complete";
        a.statusKind = "good";
      }
      refresh(a);
    });
  }
}

void transferPaused(StatusBoard& a, ReceiveMode mode, const transferState& transfer) {
  const auto totals = transferTotals(&transfer);
  const auto k = transferTaskKey(&transfer);
  uint64_t revision = 0;
  {
    MutexLock lock(a.mu);
    auto* task = ensureTaskLocked(a, k.key, k.isAuto);
    if (task == nullptr) return;
    auto& ui = task->UI;
    ui.Active = false;
    ui.Mode = mode;
    ui.TotalBytes = totals.total;
    ui.TotalReceived = totals.received;
    ui.SpeedBps = 0;
    task->Active = true;  // still counted until its delayed end
    revision = ++task->Revision;
    if (isAuto(transfer)) {
      ++a.autoUIRevision;
      a.status = "Auto Backup paused";
    } else {
      a.status = "Sending paused";
    }
    a.statusKind = "warn";
  }
  refresh(a);
  scheduleTaskInactive(a, k.key, revision);
}

void transferCancelled(StatusBoard& a, const transferState& transfer) {
  const auto k = transferTaskKey(&transfer);
  {
    MutexLock lock(a.mu);
    // Looked up rather than created, since a cancelled transfer without a task has no figures to
    // clear.
    if (auto it = a.transferTasks.find(k.key); it != a.transferTasks.end()) {
      auto& ui = it->second.UI;
      ui.Active = false;
      ui.SpeedBps = 0;
      ui.FileName.clear();
      ui.FileBytes = 0;
      ui.FileSize = 0;
    }
    deactivateTaskKeyLocked(a, k.key, false);
    // Asked after this transfer was deactivated; the remembered panel is wiped only if no other
    // transfer is running.
    if (!anyTransferActiveLocked(a)) {
      a.lastTransferUI = transferUIState{};
      a.lastTransferLabel.clear();
    }
    if (isAuto(transfer)) {
      ++a.autoUIRevision;
      a.status = "Auto Backup stopped";
    } else {
      a.status = "Sending stopped";
    }
    a.statusKind = "warn";
  }
  refresh(a);
}

}  // namespace pelicove
