/*
 * Checks the wording of the headless progress line, then how ProgressLinePrinter thins out
 * repeated lines. The printer is handed its clock readings, so the timing test runs without
 * sleeping.
 */
#include "ui/headless/progress_line.h"

#include <gtest/gtest.h>

namespace pelicove {
namespace {

using namespace std::chrono_literals;

// SpeedBps is not set here, which is why the cases that leave it alone expect "Measuring speed…".
TransferUISnapshot snapshot(int64_t index, int64_t count, int64_t received, int64_t total) {
  TransferUISnapshot s;
  s.label = "Transfer";
  s.ui.Active = true;
  s.ui.FileIndex = index;
  s.ui.FileCount = count;
  s.ui.TotalReceived = received;
  s.ui.TotalBytes = total;
  return s;
}

TEST(HeadlessProgressLine, Text) {
  auto plain = snapshot(2, 5, 3 << 20, 10 << 20);
  plain.ui.SpeedBps = 1.5 * (1 << 20);
  // With a total of 0 the line has no "of" part and no overall percentage; the file's own 250 of
  // 1000 gives 25%.
  auto streaming = snapshot(1, 1, 3000, 0);
  streaming.label = "Auto Backup";
  streaming.ui.ShowFileProgress = true;
  streaming.ui.FileBytes = 250;
  streaming.ui.FileSize = 1000;
  auto beforeFirstFile = snapshot(0, 3, 0, 300);
  beforeFirstFile.label.clear();
  // 500 of 100 bytes would be 500%: the percentage is capped, the byte counts are not.
  auto overrun = snapshot(1, 1, 500, 100);

  const struct {
    const char* name;
    TransferUISnapshot snap;
    const char* want;
  } cases[] = {
      {"sizes known", plain, "Transfer · file 2 of 5 · 3.0 MB of 10.0 MB · 30% · 1.5 MB/s"},
      {"streaming", streaming, "Auto Backup · file 1 of 1 · 3 KB · file 25% · Measuring speed…"},
      {"no file yet", beforeFirstFile,
       "Transfer · 3 file(s) · 0 B of 300 B · 0% · Measuring speed…"},
      {"never above 100%", overrun,
       "Transfer · file 1 of 1 · 500 B of 100 B · 100% · Measuring speed…"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressLine(c.snap), c.want) << c.name;
}

TEST(HeadlessProgressLine, AtMostEvery400msWhileActive) {
  ProgressLinePrinter p;
  const auto t0 = std::chrono::steady_clock::time_point(100s);
  auto s = snapshot(1, 2, 10, 100);
  EXPECT_FALSE(p.next(s, t0).empty());
  s.ui.TotalReceived = 20;
  EXPECT_TRUE(p.next(s, t0 + 399ms).empty());  // too soon
  EXPECT_FALSE(p.next(s, t0 + 400ms).empty());
  // 500 ms after the last line, so the unchanged snapshot keeps it silent, not the interval.
  EXPECT_TRUE(p.next(s, t0 + 900ms).empty());  // unchanged
  s.ui.Active = false;                         // paused or done
  s.ui.TotalReceived = 30;
  EXPECT_TRUE(p.next(s, t0 + 2s).empty());
}

}  // namespace
}  // namespace pelicove
