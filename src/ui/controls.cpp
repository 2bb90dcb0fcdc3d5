/*
 * Supplies the window's push buttons and the notification-area menu as constant tables in static
 * storage, so references and spans handed out stay valid. The longer menu is built from the
 * shorter one, so an edited label appears in both.
 */
#include "ui/controls.h"

#include <algorithm>

namespace pelicove::ui {

const std::array<ControlDef, 10>& controlTable() {
  // The two update buttons at top 69 end at y 99, inside the banner that paintWindow() fills from
  // y 62 to 106. The pair at top 352 lies within the critical overlay. Both pairs start hidden.
  static constexpr std::array<ControlDef, 10> kTable{{
      {kNewQRCode, "New QR Code", 112, 420, 120, 36, true},
      {kOpenReceivedFolder, "Open Received Folder", 350, 350, 175, 36, true},
      {kOpenAutoBackupFolder, "Open Auto Backup Folder", 535, 350, 185, 36, true},
      {kChooseSaveFolder, "Choose Folder", 600, 402, 120, 30, true},
      {kChooseAutoSaveFolder, "Choose Folder", 600, 475, 120, 30, true},
      {kAllowLocalNetworkAccess, "Allow Local Network Access", 60, 510, 225, 32, false},
      {kUpdateNow, "Update now", 534, 69, 92, 30, false},
      {kUpdateLater, "Later", 635, 69, 65, 30, false},
      {kCriticalUpdateNow, "Update now", 265, 352, 110, 36, false},
      {kCriticalExit, "Exit Pelicove", 390, 352, 125, 36, false},
  }};
  return kTable;
}

const std::array<TrayMenuItem, 10>& trayMenuTable() {
  static constexpr std::array<TrayMenuItem, 10> kTable{{
      {kTrayOpen, "Open Pelicove"},
      {kTrayNewQRCode, "New QR Code"},
      {0, ""},
      {kTrayOpenReceivedFolder, "Open Received Folder"},
      {kTrayOpenAutoBackupFolder, "Open Auto Backup Folder"},
      {0, ""},
      {kTrayWebsite, "Official Website"},
      {kTraySupport, "Support & Feedback"},
      {0, ""},
      {kTrayExit, "Exit Pelicove"},
  }};
  return kTable;
}

// The menu above with the switch in a group of its own just before "Exit Pelicove".
std::span<const TrayMenuItem> trayMenuWithStartAtLogin() {
  static const std::array<TrayMenuItem, 12> kTable = [] {
    const auto& base = trayMenuTable();
    std::array<TrayMenuItem, 12> table{};
    // Copies entries 0 to 8, the last being a separator, so the new item at 9 opens its own group
    // and the separator at 10 closes it. "Exit Pelicove" moves from index 9 to 11. These indexes
    // depend on the base table having ten entries.
    std::copy(base.begin(), base.end() - 1, table.begin());
    table[9] = {kTrayStartAtLogin, "Start at login"};
    table[10] = {0, ""};
    table[11] = base.back();
    return table;
  }();
  return kTable;
}

bool trayItemCheckable(int id) {
  return id == kTrayStartAtLogin;
}

}  // namespace pelicove::ui
