/*
 * Draws the whole window from a copy of the application's state. paint() lets paintState() gather
 * that copy, taking one lock at a time, and paintWindow() then draws with none of them held.
 * Drawing runs from the background through title and header to either the critical overlay or the
 * normal layout, and later fills cover earlier ones. Positions are fixed pixels that must agree
 * with the button table in controls.cpp; only the background and the bottom edge follow the
 * window's size.
 */
#include "ui/paint.h"

#include <algorithm>
#include <cmath>

#include "base/strformat.h"
#include "status/status_format.h"
#include "ui/palette.h"

namespace pelicove::ui {

FontStyle fontStyle(Font font) {
  switch (font) {
    case Font::Title:
      return {30, 700, false};
    case Font::Body:
      return {16, 400, false};
    case Font::Bold:
      return {17, 650, false};
    case Font::Small:
      return {13, 400, false};
    case Font::SmallUnderline:
      return {13, 400, true};
    case Font::Tagline:
      return {15, 400, false};
  }
  // Reached only by a value outside the enumerators, which is then drawn like Body.
  return {16, 400, false};
}

std::string versionLabel() {
  return std::string("v") + PELICOVE_VERSION;
}

// Each block holds its lock just long enough to copy. Values from one block belong together, while
// those from different blocks may be moments apart.
PaintState paintState(App& a, bool noticeHover) {
  PaintState s;
  {
    SessionRegistry& r = a.sessions;
    MutexLock lock(r.mu);
    s.qrBGRA = r.qr.bgra;
    s.qrWidth = r.qr.width;
    s.qrHeight = r.qr.height;
  }
  {
    StatusBoard& b = a.board;
    MutexLock lock(b.mu);
    s.status = b.status;
    s.statusKind = b.statusKind;
    s.transfer = snapshotTransferUILocked(b);
    // Run progress is kept per device, so it is looked up only when an Auto Backup names one. If
    // no entry exists, runProgress keeps its default.
    if (s.transfer.label == "Auto Backup" && !s.transfer.ui.AutoDeviceID.empty()) {
      auto it = b.autoRunProgress.find(s.transfer.ui.AutoDeviceID);
      if (it != b.autoRunProgress.end()) s.runProgress = it->second;
    }
    s.animTick = b.animTick;
  }
  {
    MutexLock lock(a.folders.mu);
    s.saveDir = a.folders.saveDir;
    s.autoSaveDir = a.folders.autoSaveDir;
  }
  {
    UpdateState& u = a.update;
    MutexLock lock(u.mu);
    s.updateAvailable = u.updateAvailable;
    s.updateLevel = u.updateLevel;
    s.updateDismissed = u.updateDismissed;
    s.latestVersion = u.updatePolicy.LatestVersion;
  }
  s.noticeHover = noticeHover;
  return s;
}

namespace {

using namespace palette;

// Text holding a NUL cannot be handed to the platform's text drawing; it is left out.
void drawTextFlags(Canvas& c, std::string_view text, Rect r, Font font, Color color,
                   TextFlags flags) {
  if (text.find('\0') != std::string_view::npos) return;
  c.drawText(text, r, font, color, flags);
}
void drawText(Canvas& c, std::string_view text, Rect r, Font font, Color color) {
  drawTextFlags(c, text, r, font, color, TextFlags::Wrap);
}

void drawProgressBar(Canvas& c, int left, int top, int width, int height, double fraction) {
  if (!(fraction > 0)) fraction = 0;  // NaN as well
  fraction = std::min(fraction, 1.0);
  c.fillRect({left, top, left + width, top + height}, kBarTrack);
  int filled = static_cast<int>(width * fraction);
  // A transfer that has begun shows at least one pixel: 0.001 of a 370 pixel bar is 0.37, which
  // the cast turns into 0.
  if (filled <= 0 && fraction > 0) filled = 1;
  if (filled > 0) c.fillRect({left, top, left + filled, top + height}, kBarFill);
}

void drawBottomEdge(Canvas& c, int width, int height) {
  c.fillRect({0, height - 1, width, height}, kBottomEdge);
}

int percentOf(double fraction) {
  // Cuts down instead of rounding, so 0.999 shows as 99 and not as a finished 100.
  return static_cast<int>(fraction * 100);
}

double ratio(int64_t part, int64_t whole) {
  // An unknown size of zero or less gives 0.0 instead of a division by zero.
  return whole >= 1 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

bool transferShown(const TransferUISnapshot& t) {
  // Both tests are needed: transfers can be counted before the snapshot is active, and
  // drawIdlePanel() has its own text for an Auto Backup in that state.
  return t.activeCount >= 1 && t.ui.Active;
}

// While a transfer is shown, its route sets the colour of the status box, relayed as "warn" and
// direct as "good", whatever kind the board holds. Otherwise the board's kind stands.
std::string effectiveKind(const PaintState& s) {
  if (!transferShown(s.transfer)) return s.statusKind;
  switch (s.transfer.ui.Mode) {
    case ReceiveMode::Relay:
    case ReceiveMode::AutoRelay:
      return "warn";
    case ReceiveMode::Direct:
    case ReceiveMode::AutoDirect:
      return "good";
  }
  return s.statusKind;
}

void drawHeader(Canvas& c, const PaintState& s, const std::string& notice) {
  // Version and notice share one line, both aligned right. The version ends at x 720 and the
  // notice at 660, so the version text has 60 pixels before the two would collide.
  drawTextFlags(c, versionLabel(), {620, 30, 720, 52}, Font::Small, kMutedText,
                TextFlags::RightLine);
  if (!notice.empty()) {
    drawTextFlags(c, notice, {518, 30, 660, 52}, s.noticeHover ? Font::SmallUnderline : Font::Small,
                  kNoticeText, TextFlags::RightLine);
  }
}

void drawCriticalOverlay(Canvas& c, const PaintState& s) {
  // Fills the area that the normal layout would use. The texts leave y 320 to 405 free for the two
  // critical buttons, which controlTable() puts at y 352 to 388.
  c.fillRect({30, 112, 720, 622}, kOverlayFill);
  drawTextFlags(c, "Critical update required", {80, 190, 670, 230}, Font::Title, kOverlayTitle,
                TextFlags::CentreLine);
  drawTextFlags(c, "This version of Pelicove must be updated before another transfer can start.",
                {105, 250, 645, 284}, Font::Body, kOverlayText, TextFlags::CentreWrap);
  if (!s.latestVersion.empty()) {
    drawTextFlags(c, "Latest version: v" + s.latestVersion, {120, 296, 630, 320}, Font::Small,
                  kSecondaryText, TextFlags::CentreLine);
  }
  drawTextFlags(c, "Update now opens the official Pelicove download page.", {120, 405, 630, 432},
                Font::Small, kSecondaryText, TextFlags::CentreLine);
}

void drawManualProgress(Canvas& c, const TransferUISnapshot& t) {
  const transferUIState& ui = t.ui;
  drawText(c, t.label, {350, 188, 520, 210}, Font::Bold, kLabelText);
  // Index and count are raised to at least 1, so a transfer that has not numbered its files yet
  // reads "File 1 of 1".
  drawText(
      c,
      strformat("File %lld of %lld", static_cast<long long>(std::max<int64_t>(ui.FileIndex, 1)),
                static_cast<long long>(std::max<int64_t>(ui.FileCount, 1))),
      {350, 210, 520, 232}, Font::Small, kBodyText);
  drawText(c, ui.FileName, {350, 235, 710, 258}, Font::Small, kBodyText);
  // With no known size there is no share to show, so the bar and the percentage give way to the
  // bytes sent so far.
  if (ui.FileSize < 1) {
    drawText(c, formatBytes(ui.FileBytes) + " sent", {350, 270, 520, 294}, Font::Small, kByteText);
    drawText(c, formatSpeed(ui.SpeedBps), {575, 270, 720, 294}, Font::Small, kBodyText);
  } else {
    const double file = ratio(ui.FileBytes, ui.FileSize);
    drawProgressBar(c, 350, 264, 370, 11, file);
    drawText(c, strformat("%d%%", percentOf(file)), {350, 280, 400, 302}, Font::Small, kBodyText);
    drawText(c, formatBytes(ui.FileBytes) + " / " + formatBytes(ui.FileSize), {405, 280, 570, 302},
             Font::Small, kByteText);
    drawText(c, formatSpeed(ui.SpeedBps), {575, 280, 720, 302}, Font::Small, kBodyText);
  }
  // The total is left out while its size is unknown, even if the current file has a bar.
  if (ui.TotalBytes > 0) {
    const double total = ratio(ui.TotalReceived, ui.TotalBytes);
    drawProgressBar(c, 350, 309, 370, 8, total);
    drawText(c,
             "Total " + formatBytes(ui.TotalReceived) + " / " + formatBytes(ui.TotalBytes) +
                 strformat(" · %d%%", percentOf(total)),
             {350, 319, 710, 337}, Font::Small, kSecondaryText);
  }
}

void drawAutoProgress(Canvas& c, const TransferUISnapshot& t, const autoRunProgress& run) {
  const transferUIState& ui = t.ui;
  drawText(c, ui.FileName, {350, 202, 710, 226}, Font::Small, kBodyText);
  if (ui.ShowFileProgress && ui.FileSize > 0) {
    drawText(c, formatBytes(ui.FileBytes) + " / " + formatBytes(ui.FileSize), {350, 234, 550, 258},
             Font::Small, kByteText);
  } else {
    drawText(c, formatBytes(ui.FileBytes) + " sent", {350, 234, 520, 258}, Font::Small, kByteText);
  }
  drawText(c, formatSpeed(ui.SpeedBps), {575, 234, 720, 258}, Font::Small, kBodyText);
  // Until the run's total is known there is nothing to divide by, so the function ends here
  // without a bar.
  if (run.Total < 1) {
    drawText(c, "Backing up…", {350, 266, 710, 288}, Font::Small, kBodyText);
    return;
  }
  // The early return above guarantees a total of at least 1, which clamp() needs for a valid
  // range. The percentage below is an integer division, so 7 of 9 reads 77%.
  const int64_t completed = std::clamp<int64_t>(run.Completed, 0, run.Total);
  drawText(c,
           strformat("%lld%% complete · %lld of %lld",
                     static_cast<long long>(100 * completed / run.Total),
                     static_cast<long long>(completed), static_cast<long long>(run.Total)),
           {350, 266, 710, 288}, Font::Small, kBodyText);
  drawProgressBar(c, 350, 296, 370, 9, ratio(completed, run.Total));
}

void drawIdlePanel(Canvas& c, const TransferUISnapshot& t) {
  // Transfers are counted but no bytes or sizes are known yet, since drawNormalLayout() calls this
  // only in that case.
  if (t.label == "Auto Backup" && t.activeCount >= 1) {
    drawText(c, "Preparing on iPhone", {350, 214, 710, 240}, Font::Body, kBodyText);
    drawText(c,
             "Photos and videos are being prepared for Auto Backup. Transfer progress will appear "
             "as soon as sending starts.",
             {350, 246, 710, 316}, Font::Small, kMutedText);
    return;
  }
  drawText(c, "Ready to receive", {350, 214, 710, 240}, Font::Body, kBodyText);
  drawText(c, "Transfer progress will appear here when your iPhone starts sending.",
           {350, 246, 710, 304}, Font::Small, kMutedText);
}

void drawNormalLayout(Canvas& c, const PaintState& s) {
  const TransferUISnapshot& t = s.transfer;
  // The picture is drawn only if the buffer holds all its rows. Dividing the size avoids a product
  // that could overflow: 324900 bytes at width 285 make 285 rows.
  if (!s.qrBGRA.empty() && s.qrWidth > 0 && s.qrHeight > 0 &&
      s.qrBGRA.size() / 4 / static_cast<size_t>(s.qrWidth) >= static_cast<size_t>(s.qrHeight)) {
    c.drawImageBGRA(s.qrBGRA, s.qrWidth, s.qrHeight, {30, 112, 30 + 285, 112 + 285});
  } else {
    drawText(c, "QR code is loading…", {55, 235, 300, 270}, Font::Body, kLoadingText);
  }

  c.fillRect({350, 112, 720, 190}, statusBoxFill(effectiveKind(s)));
  std::string headline = s.status;
  // A shown transfer replaces the board's status text with a fixed headline; the animation step is
  // then applied to whichever text was chosen.
  if (transferShown(t))
    headline = t.label == "Auto Backup" ? "Auto Backup" : "Receiving from iPhone";
  headline = animatedStatus(headline, s.animTick);
  // With nothing active the headline gets the full height of the box; otherwise it moves up to
  // make room for the count below.
  if (t.activeCount < 1) {
    drawText(c, headline, {365, 124, 705, 181}, Font::Bold, kHeadingText);
  } else {
    drawText(c, headline, {365, 120, 705, 151}, Font::Bold, kHeadingText);
    drawText(c,
             t.activeCount == 1 ? std::string("1 transfer active")
                                : strformat("%d transfers active", t.activeCount),
             {365, 158, 705, 180}, Font::Small, kCountText);
  }

  // Goes by the figures alone and not by Active, so progress stays on screen for as long as the
  // snapshot still carries numbers.
  if (t.ui.FileBytes > 0 || t.ui.FileSize > 0 || t.ui.TotalBytes > 0) {
    if (t.label == "Auto Backup") {
      drawAutoProgress(c, t, s.runProgress);
    } else {
      drawManualProgress(c, t);
    }
  } else {
    drawIdlePanel(c, t);
  }

  // The heading ends at x 590 and the path starts at y 433, which leaves room for the "Choose
  // Folder" button at x 600 to 720 and y 402 to 432. The Auto Backup rows below repeat this 73
  // pixels further down.
  drawText(c, "Received Files Folder", {350, 405, 590, 430}, Font::Bold, kHeadingText);
  drawText(c, s.saveDir, {350, 433, 710, 466}, Font::Small, kSecondaryText);
  drawText(c, "iPhone Auto Backup Folder", {350, 478, 590, 503}, Font::Bold, kHeadingText);
  drawText(c, s.autoSaveDir, {350, 506, 710, 544}, Font::Small, kSecondaryText);

  // A transfer through the relay changes the fill of the hint box; its text stays the same.
  c.fillRect({30, 560, 720, 622}, t.relayActive ? kHintFillRelay : kHintFill);
  drawText(c, "For faster transfers", {45, 568, 705, 590}, Font::Bold, kHintHeading);
  drawText(c, "Connect your iPhone and PC to the same home or office network.", {45, 591, 705, 612},
           Font::Small, kHintText);
}

}  // namespace

void paintWindow(Canvas& c, int width, int height, const PaintState& s) {
  if (width < 1 || height < 1) return;
  c.fillRect({0, 0, width, height}, kBackground);
  drawText(c, "Pelicove", {30, 24, 690, 60}, Font::Title, kTitleText);

  const int active = s.transfer.activeCount;
  // Banner and critical overlay both wait until no transfer is active, so neither covers running
  // progress.
  const bool banner =
      s.updateAvailable && s.updateLevel == "recommended" && !s.updateDismissed && active == 0;
  const bool critical = s.updateAvailable && s.updateLevel == "critical" && active == 0;
  std::string notice;
  if (s.updateAvailable && s.updateLevel == "normal") notice = "Update available";
  // A recommended update moves to the header only after it is dismissed; before that the banner
  // stands for it.
  if (s.updateAvailable && s.updateLevel == "recommended" && s.updateDismissed) {
    notice = "Update recommended";
  }
  drawHeader(c, s, notice);

  if (banner) {
    // The banner takes the tagline's place. Its texts end at x 515, left of the "Update now"
    // button, which starts at 534.
    c.fillRect({30, 62, 720, 106}, kBannerFill);
    drawText(c, "Recommended update available", {42, 66, 510, 84}, Font::Bold, kBannerTitle);
    drawText(c, "This update improves Pelicove reliability and compatibility.", {42, 85, 515, 103},
             Font::Small, kBannerText);
  } else if (!critical) {
    drawText(c, "Transfer photos and videos from your iPhone to this PC.", {30, 66, 710, 96},
             Font::Tagline, kTaglineText);
  }

  if (critical) {
    drawCriticalOverlay(c, s);
  } else {
    drawNormalLayout(c, s);
  }
  // Comes last so that no other fill covers the line.
  drawBottomEdge(c, width, height);
}

void paint(App& a, bool noticeHover, Canvas& canvas, int width, int height) {
  // Tested here as well as in paintWindow(), so an empty window costs no locks and no copy of the
  // QR pixels.
  if (width < 1 || height < 1) return;
  paintWindow(canvas, width, height, paintState(a, noticeHover));
}

}  // namespace pelicove::ui
