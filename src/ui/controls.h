// The window's fixed layout data: its size and title, the push buttons, the private events and
// the notification-area menu.
#pragma once

#include <array>
#include <span>

#include "ui/canvas.h"

namespace pelicove::ui {

inline constexpr char kWindowTitle[] = "Pelicove";
inline constexpr int kWindowLeft = 100;
inline constexpr int kWindowTop = 100;
inline constexpr int kWindowWidth = 760;  // outer size
inline constexpr int kWindowHeight = 700;
inline constexpr char kTrayTooltip[] = "Pelicove — iPhone transfer & backup";

enum ControlId : int {
  kNewQRCode = 1001,
  kOpenReceivedFolder = 1002,
  kOpenAutoBackupFolder = 1003,
  kChooseSaveFolder = 1004,
  kChooseAutoSaveFolder = 1005,
  kAllowLocalNetworkAccess = 1006,
  kUpdateNow = 1007,
  kUpdateLater = 1008,
  kCriticalUpdateNow = 1009,
  kCriticalExit = 1010,
};

enum TrayCommandId : int {
  kTrayOpen = 2001,
  kTrayExit = 2002,
  kTrayNewQRCode = 2003,
  kTrayOpenReceivedFolder = 2004,
  kTrayOpenAutoBackupFolder = 2005,
  kTraySupport = 2006,
  kTrayWebsite = 2007,
  kTrayStartAtLogin = 2008,
};

struct ControlDef {
  int id = 0;
  const char* text = "";
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool shownAtCreation = false;
};
// In creation order.
const std::array<ControlDef, 10>& controlTable();

struct TrayMenuItem {
  int id = 0;  // 0: a separator
  const char* text = "";
};
// Top to bottom.
const std::array<TrayMenuItem, 10>& trayMenuTable();
// The same with "Start at login" in a group of its own above "Exit Pelicove", where the desktop
// lets the user switch it (Config::startAtLoginChoice).
std::span<const TrayMenuItem> trayMenuWithStartAtLogin();
// Items shown with a check mark that tells their state (WindowLogic::trayItemChecked).
bool trayItemCheckable(int id);

}  // namespace pelicove::ui
