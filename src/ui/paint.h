// Painting the main window: the header, then either the critical-update overlay or the normal
// layout (QR code, status box, progress panel, folders, hint), and the bottom edge. The state is
// copied from each part under its lock and drawn without any.
#pragma once

#include <string>

#include "app/app.h"
#include "status/transfer_tasks.h"
#include "ui/canvas.h"

namespace pelicove::ui {

// Everything a paint reads of the App.
struct PaintState {
  Bytes qrBGRA;
  int qrWidth = 0;
  int qrHeight = 0;
  std::string status;
  std::string statusKind;
  std::string saveDir;
  std::string autoSaveDir;
  TransferUISnapshot transfer;
  autoRunProgress runProgress;  // of the automatic task's device; Total 0 when none
  int animTick = 0;
  bool updateAvailable = false;
  std::string updateLevel;
  bool updateDismissed = false;
  std::string latestVersion;
  bool noticeHover = false;
};
// Copies what the window shows from each part in turn, under that part's lock.
PaintState paintState(App& a, bool noticeHover);

// Draws the whole client area of width × height; nothing when either is below 1.
void paintWindow(Canvas& canvas, int width, int height, const PaintState& state);
// Copies the state, then draws without any lock.
void paint(App& a, bool noticeHover, Canvas& canvas, int width, int height);

// The shown version, "v" and the client version.
std::string versionLabel();

}  // namespace pelicove::ui
