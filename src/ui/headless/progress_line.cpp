/*
 * Turns a transfer snapshot into one line of text and decides when to print it. printIfDue()
 * copies the snapshot under the board's lock, next() applies the active, interval and repeat
 * checks, and progressLine() does the formatting. The time and text of the last line are kept
 * without a lock, so a printer belongs to one thread.
 */
#include "ui/headless/progress_line.h"

#include <algorithm>

#include "base/strformat.h"
#include "status/status_format.h"

namespace pelicove {

namespace {

// The whole must be above zero, which both callers test first. The result is cut down, so 2 of 3
// gives 66, and stays at 100 if more arrives than was announced.
int percentOf(int64_t part, int64_t whole) {
  const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

}  // namespace

std::string progressLine(const TransferUISnapshot& snap) {
  const auto& ui = snap.ui;
  std::string line = snap.label.empty() ? std::string("Transfer") : snap.label;
  if (ui.FileIndex > 0) {
    line += strformat(" \u00b7 file %lld of %lld", static_cast<long long>(ui.FileIndex),
                      static_cast<long long>(ui.FileCount));
  } else {
    line += strformat(" \u00b7 %lld file(s)", static_cast<long long>(ui.FileCount));
  }
  // A streaming file leaves the total unknown: then only the current file can show a share.
  if (ui.TotalBytes > 0) {
    line += " \u00b7 " + formatBytes(ui.TotalReceived) + " of " + formatBytes(ui.TotalBytes);
    line += strformat(" \u00b7 %d%%", percentOf(ui.TotalReceived, ui.TotalBytes));
  } else {
    line += " \u00b7 " + formatBytes(ui.TotalReceived);
    if (ui.ShowFileProgress && ui.FileSize > 0) {
      line += strformat(" \u00b7 file %d%%", percentOf(ui.FileBytes, ui.FileSize));
    }
  }
  line += " \u00b7 " + formatSpeed(ui.SpeedBps);
  return line;
}

std::string ProgressLinePrinter::next(const TransferUISnapshot& snap,
                                      std::chrono::steady_clock::time_point now) {
  if (!snap.ui.Active) return {};
  // lastAt_ has no meaning before the first line, so printed_ lets that one through at once.
  if (printed_ && now - lastAt_ < kMinInterval) return {};
  std::string line = progressLine(snap);
  // A repeated line leaves lastAt_ alone, so the next different line need not wait a new interval.
  if (printed_ && line == last_) return {};
  printed_ = true;
  lastAt_ = now;
  last_ = line;
  return line;
}

void ProgressLinePrinter::printIfDue(StatusBoard& a, std::ostream& out) {
  TransferUISnapshot snap;
  {
    MutexLock lock(a.mu);
    snap = snapshotTransferUILocked(a);
  }
  const std::string line = next(snap, std::chrono::steady_clock::now());
  if (!line.empty()) out << "progress: " << line << std::endl;
}

}  // namespace pelicove
