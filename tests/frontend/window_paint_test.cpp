// The window's painting through a recording surface: what is drawn where, for the states a user
// meets.
#include <gtest/gtest.h>

#include "../unit/status_fixture.h"
#include "recording_canvas.h"
#include "status/progress_events.h"
#include "status/status_format.h"
#include "status/transfer_tasks.h"
#include "ui/paint.h"
#include "ui/palette.h"

namespace pelicove::testing {
namespace {

using ui::Font;
using ui::Rect;
using ui::TextFlags;
namespace palette = ui::palette;

// Paints the App's state into a RecordingCanvas and looks up the recorded calls by text or
// rectangle. State gets there in two ways: through the progress functions a real transfer uses, or
// by writing fields under their mutex where a test needs exact numbers. painted() records one
// whole paint and returns it by value, so a change made afterwards shows only in the next call,
// and earlier recordings can still be examined. Expected rectangles are left, top, right, bottom
// in a client area of 760 by 700.
class WindowPaint : public StatusFixture {
 protected:
  // Hover is an argument because paint takes it from its caller instead of from the App.
  RecordingCanvas painted(int width = 760, int height = 700, bool noticeHover = false) {
    RecordingCanvas c;
    ui::paint(*a, noticeHover, c, width, height);
    return c;
  }

  // A manual transfer of one file, its bytes so far at received.
  void receiveManual(ReceiveMode mode, int64_t size, int64_t received) {
    // A negative size stands for a file whose length is not known in advance; it must be marked as
    // streaming before the board sees the transfer.
    auto t = manual("t-000001", {size});
    if (size < 0) t.Files[0].Streaming = true;
    startReceiving(a->board, mode, t);
    beginReceivingFile(a->board, mode, t, t.Files[0]);
    t.Files[0].Offset = received;
    // Moves the fixture's time on, so the progress is not reported at the very moment the file
    // began.
    advance(std::chrono::seconds(1));
    updateReceivingProgress(a->board, mode, t, t.Files[0]);
  }

  void setUpdate(const std::string& level, bool dismissed) {
    std::lock_guard lock(a->update.mu);
    a->update.updateAvailable = true;
    a->update.updateLevel = level;
    a->update.updateDismissed = dismissed;
    // Stored without the "v" that the overlay puts in front of it.
    a->update.updatePolicy.LatestVersion = "0.7.0";
  }

  // Needs a task on the board, as begin() of an empty map must not be dereferenced; call it after
  // receiveManual. It overwrites the measured speed, so the expected text does not depend on
  // timing.
  void setSpeed(double bps) {
    std::lock_guard lock(a->board.mu);
    a->board.transferTasks.begin()->second.UI.SpeedBps = bps;
  }
};

// The loading text and the image exclude each other, and the text lies within the square the code
// will take.
TEST_F(WindowPaint, QRCodeOrItsLoadingText) {
  auto waiting = painted();
  auto loading = waiting.text("QR code is loading…");
  ASSERT_TRUE(loading);
  EXPECT_EQ(loading->rect, (Rect{55, 235, 300, 270}));
  EXPECT_EQ(loading->font, Font::Body);
  EXPECT_EQ(loading->color, palette::kLoadingText);
  EXPECT_FALSE(waiting.image());

  {
    std::lock_guard lock(a->sessions.mu);
    // Four bytes per pixel, 6400 in all, which is exactly what width and height promise.
    a->sessions.qr.bgra.assign(40 * 40 * 4, 0xff);
    a->sessions.qr.width = 40;
    a->sessions.qr.height = 40;
  }
  auto shown = painted();
  ASSERT_TRUE(shown.image());
  // The place is 285 by 285 whatever the image's own size; this 40 by 40 one is scaled to fit.
  EXPECT_EQ(shown.image()->rect, (Rect{30, 112, 315, 397}));
  EXPECT_FALSE(shown.text("QR code is loading…"));

  // Fewer bytes than the size promises: not drawn.
  {
    std::lock_guard lock(a->sessions.mu);
    // One row short: 6240 bytes where 6400 are needed. Drawing by the stated size would read past
    // the end of the buffer.
    a->sessions.qr.bgra.resize(40 * 39 * 4);
  }
  EXPECT_FALSE(painted().image());
}

TEST_F(WindowPaint, AZeroSizedClientAreaPaintsNothing) {
  EXPECT_TRUE(painted(0, 700).calls.empty());
  EXPECT_TRUE(painted(760, 0).calls.empty());
  auto whole = painted();
  ASSERT_FALSE(whole.calls.empty());
  EXPECT_EQ(whole.calls.front().rect, (Rect{0, 0, 760, 700}));
  EXPECT_EQ(whole.calls.front().color, palette::kBackground);
  // The bottom edge is a line one pixel high and comes last, so nothing painted before can cover
  // it; the background comes first for the same reason.
  EXPECT_EQ(whole.calls.back().rect, (Rect{0, 699, 760, 700}));
  EXPECT_EQ(whole.calls.back().color, palette::kBottomEdge);
}

// The bar is 370 wide, from 350 to 720, so 400 of 1000 bytes fill 148 of it and the fill ends at
// 498.
TEST_F(WindowPaint, AManualFileAt40PercentWithItsSpeed) {
  receiveManual(ReceiveMode::Direct, 1000, 400);
  setSpeed(2.5e6);
  auto c = painted();
  EXPECT_EQ(c.fill({350, 112, 720, 190})->color, palette::kStatusGood);
  EXPECT_EQ(c.text("Receiving from iPhone")->rect, (Rect{365, 120, 705, 151}));
  EXPECT_EQ(c.text("1 transfer active")->rect, (Rect{365, 158, 705, 180}));
  EXPECT_EQ(c.text("Transfer")->rect, (Rect{350, 188, 520, 210}));
  EXPECT_EQ(c.text("File 1 of 1")->rect, (Rect{350, 210, 520, 232}));
  EXPECT_EQ(c.text("IMG_0.HEIC")->rect, (Rect{350, 235, 710, 258}));
  EXPECT_TRUE(c.filled({350, 264, 720, 275}, palette::kBarTrack));
  EXPECT_TRUE(c.filled({350, 264, 350 + 148, 275}, palette::kBarFill));
  EXPECT_EQ(c.text("40%")->rect, (Rect{350, 280, 400, 302}));
  // The expected text comes from formatSpeed itself, so this checks where the speed is drawn and
  // not how it is worded.
  EXPECT_EQ(c.text(formatSpeed(2.5e6))->rect, (Rect{575, 280, 720, 302}));
  EXPECT_TRUE(c.text("Total 400 B / 1000 B · 40%"));
  EXPECT_EQ(c.fill({30, 560, 720, 622})->color, palette::kHintFill);
}

// Without a known size there is no percentage and no bar; the bytes so far and the speed take
// their place, a little higher than the percentage line. The relay mode also changes the colours
// of the status card and the hint.
TEST_F(WindowPaint, AStreamingFileShowsBytesSentAndSpeed) {
  receiveManual(ReceiveMode::Relay, -1, 5 * 1024 * 1024);
  setSpeed(3e6);
  {
    // The counters may still be 0 before the manifest's numbers arrive.
    std::lock_guard lock(a->board.mu);
    auto& ui = a->board.transferTasks.begin()->second.UI;
    // Zero counters must still read "File 1 of 1", not "File 0 of 0".
    ui.FileIndex = 0;
    ui.FileCount = 0;
  }
  auto c = painted();
  EXPECT_EQ(c.fill({350, 112, 720, 190})->color, palette::kStatusWarn);  // relayed
  EXPECT_EQ(c.fill({30, 560, 720, 622})->color, palette::kHintFillRelay);
  EXPECT_TRUE(c.text("File 1 of 1"));
  EXPECT_EQ(c.text(formatBytes(5 * 1024 * 1024) + " sent")->rect, (Rect{350, 270, 520, 294}));
  EXPECT_EQ(c.text(formatSpeed(3e6))->rect, (Rect{575, 270, 720, 294}));
  EXPECT_FALSE(c.fill({350, 264, 720, 275}));  // no bar
}

TEST_F(WindowPaint, ASpeedOfOneByteASecondOrLessIsStillBeingMeasured) {
  receiveManual(ReceiveMode::Direct, 1000, 400);
  // 1.0 is the last value still counted as measuring; the limit itself belongs to this side.
  for (double bps : {0.0, 0.5, 1.0}) {
    setSpeed(bps);
    EXPECT_EQ(painted().text("Measuring speed…")->rect, (Rect{575, 280, 720, 302})) << bps;
  }
}

// The numbers are clamped before they are shown: 150 of 100 reads as 100 and fills all 370 pixels,
// -4 reads as 0. For 25 of 100 the fill is 92.5 pixels, cut to 92.
TEST_F(WindowPaint, AutomaticScanProgress) {
  struct Case {
    const char* name;
    int64_t completed, total;
    const char* line;
    int barFilled;  // 0: no bar
  };
  const Case cases[] = {
      {"no total yet", 5, 0, "Backing up…", 0},
      {"under way", 25, 100, "25% complete · 25 of 100", 92},
      {"beyond the total", 150, 100, "100% complete · 100 of 100", 370},
      {"negative", -4, 100, "0% complete · 0 of 100", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a = freshApp();
    // The scan's progress is looked up by device, so the id here must be the key used in
    // autoRunProgress below.
    auto t = automatic("auto_t-000001", "device-01", {1000});
    startReceiving(a->board, ReceiveMode::AutoDirect, t);
    beginReceivingFile(a->board, ReceiveMode::AutoDirect, t, t.Files[0]);
    {
      std::lock_guard lock(a->board.mu);
      // The total comes first here, the other way round from the fields of Case.
      a->board.autoRunProgress["device-01"] = {c.total, c.completed, {}};
    }
    auto drawn = painted();
    EXPECT_EQ(drawn.text("Auto Backup")->rect, (Rect{365, 120, 705, 151}));
    ASSERT_TRUE(drawn.text(c.line));
    EXPECT_EQ(drawn.text(c.line)->rect, (Rect{350, 266, 710, 288}));
    // With nothing to fill, no fill call may be made at all, not even one of zero width. The track
    // is separate: it appears as soon as there is a total.
    EXPECT_EQ(drawn.filled({350, 296, 350 + c.barFilled, 305}, palette::kBarFill), c.barFilled > 0);
    EXPECT_EQ(drawn.filled({350, 296, 720, 305}, palette::kBarTrack), c.total >= 1);
  }
}

// Each update level has one place at a time: a notice in the corner, a banner, or the overlay.
// "Later" turns the banner into the notice, and a running transfer holds back both banner and
// overlay. The tagline gives way to either of those two.
TEST_F(WindowPaint, UpdateNoticesBannerAndOverlay) {
  struct Case {
    const char* name;
    const char* level;
    bool dismissed;
    bool transferRunning;
    const char* notice;  // nullptr: none
    bool banner, overlay, tagline;
  };
  const Case cases[] = {
      {"normal", "normal", false, false, "Update available", false, false, true},
      {"recommended", "recommended", false, false, nullptr, true, false, false},
      {"recommended after Later", "recommended", true, false, "Update recommended", false, false,
       true},
      {"recommended during a transfer", "recommended", false, true, nullptr, false, false, true},
      {"critical", "critical", false, false, nullptr, false, true, false},
      {"critical during a transfer", "critical", false, true, nullptr, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a = freshApp();
    if (c.transferRunning) receiveManual(ReceiveMode::Direct, 1000, 400);
    setUpdate(c.level, c.dismissed);
    auto drawn = painted();
    // Both wordings are looked for in every case, so a notice with the wrong text fails as well as
    // a missing one.
    for (const char* notice : {"Update available", "Update recommended"}) {
      auto n = drawn.text(notice);
      EXPECT_EQ(bool(n), c.notice != nullptr && std::string_view(notice) == c.notice) << notice;
      if (n) {
        EXPECT_EQ(n->rect, (Rect{518, 30, 660, 52}));
        EXPECT_EQ(n->flags, TextFlags::RightLine);
        EXPECT_EQ(n->color, palette::kNoticeText);
      }
    }
    EXPECT_EQ(bool(drawn.fill({30, 62, 720, 106})), c.banner);
    EXPECT_EQ(bool(drawn.text("Recommended update available")), c.banner);
    EXPECT_EQ(bool(drawn.fill({30, 112, 720, 622})), c.overlay);
    EXPECT_EQ(bool(drawn.text("Latest version: v0.7.0")), c.overlay);
    EXPECT_EQ(bool(drawn.text("Transfer photos and videos from your iPhone to this PC.")),
              c.tagline);
    // The overlay replaces the whole normal layout.
    EXPECT_EQ(bool(drawn.text("Received Files Folder")), !c.overlay);
    // The overlay starts at the same left and top region as the status card and hint cover, so the
    // card must be gone, not merely painted over.
    EXPECT_EQ(bool(drawn.fill({350, 112, 720, 190})), !c.overlay);
    EXPECT_TRUE(drawn.text(ui::versionLabel()));
  }
}

TEST_F(WindowPaint, TheNoticeIsUnderlinedWhileHovered) {
  setUpdate("normal", false);
  EXPECT_EQ(painted().text("Update available")->font, Font::Small);
  // Same state, only the hover argument differs, so the font can have changed for no other reason.
  EXPECT_EQ(painted(760, 700, true).text("Update available")->font, Font::SmallUnderline);
}

// A finished transfer stays on display until another starts. Cancelling that second one does not
// bring the first back: the window returns to its ready text.
TEST_F(WindowPaint, AFinishedManualTransferStaysUntilReplacedACancelLeavesReady) {
  auto t = manual("t-000001", {1000});
  startReceiving(a->board, ReceiveMode::Direct, t);
  beginReceivingFile(a->board, ReceiveMode::Direct, t, t.Files[0]);
  t.Files[0].Offset = 1000;
  // The file must be at its full offset and marked complete before fileVerified reports it, as it
  // would be after a real transfer.
  t.Files[0].Completed = true;
  fileVerified(a->board, ReceiveMode::Direct, t, t.Files[0], true);
  auto done = painted();
  EXPECT_EQ(status(), "Transfer complete");
  EXPECT_EQ(done.text("Transfer complete")->rect, (Rect{365, 124, 705, 181}));
  EXPECT_TRUE(done.text("Transfer"));
  EXPECT_TRUE(done.text("100%"));
  // At 100% the fill has the same rectangle as the whole track.
  EXPECT_TRUE(done.filled({350, 264, 720, 275}, palette::kBarFill));
  EXPECT_FALSE(done.text("Ready to receive"));

  auto next = manual("t-000002", {1000});
  startReceiving(a->board, ReceiveMode::Direct, next);
  transferCancelled(a->board, next);
  auto ready = painted();
  EXPECT_EQ(ready.text("Ready to receive")->rect, (Rect{350, 214, 710, 240}));
  EXPECT_TRUE(ready.text("Transfer progress will appear here when your iPhone starts sending."));
  EXPECT_FALSE(ready.text("Transfer"));
}

TEST_F(WindowPaint, AnAutomaticTaskWithoutBytesIsPreparing) {
  startReceiving(a->board, ReceiveMode::AutoDirect,
                 automatic("auto_t-000001", "device-01", {1000}));
  {
    // As the phone's preparing report leaves it: a task with nothing counted yet.
    std::lock_guard lock(a->board.mu);
    auto& ui = a->board.transferTasks.begin()->second.UI;
    // With all three at 0 there is no progress to show. The task still counts as active, so
    // "Preparing on iPhone" takes the very place where "Ready to receive" would stand.
    ui.TotalBytes = ui.FileSize = ui.FileBytes = 0;
  }
  auto c = painted();
  EXPECT_EQ(c.text("Preparing on iPhone")->rect, (Rect{350, 214, 710, 240}));
  EXPECT_FALSE(c.text("Ready to receive"));
}

TEST_F(WindowPaint, FoldersAndTextsHoldingNUL) {
  {
    std::lock_guard lock(a->folders.mu);
    a->folders.saveDir = "/home/me/Pictures";
    // The length is given because the constructor would otherwise stop at the NUL: 9 characters
    // before it, the NUL itself and 4 after make 14.
    a->folders.autoSaveDir = std::string("/home/me/\0auto", 14);
  }
  auto c = painted();
  EXPECT_EQ(c.text("/home/me/Pictures")->rect, (Rect{350, 433, 710, 466}));
  EXPECT_EQ(c.text("iPhone Auto Backup Folder")->rect, (Rect{350, 478, 590, 503}));
  // Goes through every recorded call, since the folder's text could reach the surface in more than
  // one of them.
  for (const auto& call : c.calls) EXPECT_EQ(call.text.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace pelicove::testing
