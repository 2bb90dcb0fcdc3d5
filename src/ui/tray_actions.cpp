// The notification-area icon, its menu and the actions that leave the program.
#include "base/log.h"
#include "folders/start_at_login.h"
#include "ui/window_logic.h"

namespace pelicove::ui {

// The flag is set only after the port reports success, so removeTrayIcon() asks for a deletion
// only when an icon was added.
void WindowLogic::addTrayIcon() {
  if (!port_.addTrayIcon(trayTooltip(kTrayTooltip))) return;
  trayAdded_ = true;
}

void WindowLogic::removeTrayIcon() {
  // Removed at most once.
  if (!trayAdded_) return;
  // Cleared before the port is called, so a second call made during the deletion already returns
  // at the check above.
  trayAdded_ = false;
  port_.deleteTrayIcon();
}

void WindowLogic::restoreMainWindow() {
  port_.restoreWindow();
}

void WindowLogic::showTrayMenu() {
  onTrayMenuChoice(port_.trackTrayMenu(trayMenu()));
}

std::span<const TrayMenuItem> WindowLogic::trayMenu() const {
  if (app_ != nullptr && app_->config.startAtLoginChoice) return trayMenuWithStartAtLogin();
  return trayMenuTable();
}

bool WindowLogic::trayItemChecked(int id) {
  if (app_ == nullptr || id != kTrayStartAtLogin) return false;
  return startAtLogin(app_->folders);
}

void WindowLogic::toggleStartAtLogin() {
  if (app_ == nullptr || !app_->config.startAtLoginChoice || !actions_.setStartAtLogin) return;
  // The wanted state is settled here, before the background job runs: if the entry is on now, the
  // job carries on = false.
  const bool on = !startAtLogin(app_->folders);
  // The settings file and the entry are flushed to disk: not on the window's thread.
  runInBackground([set = actions_.setStartAtLogin, app = app_, on] { set(*app, on); });
}

void WindowLogic::onTrayMenuChoice(int id) {
  switch (id) {
    case kTrayOpen:
      restoreMainWindow();
      return;
    case kTrayNewQRCode:
      restoreMainWindow();
      newSession();
      return;
    case kTrayOpenReceivedFolder:
      openReceivedFolder();
      return;
    case kTrayOpenAutoBackupFolder:
      openAutoBackupFolder();
      return;
    case kTrayWebsite:
      openOfficialWebsite();
      return;
    case kTraySupport:
      openSupportEmail();
      return;
    case kTrayExit:
      exitFromTray();
      return;
    case kTrayStartAtLogin:
      toggleStartAtLogin();
      return;
    default:
      return;
  }
}

// The path is worked out on the calling thread and copied into the job; an empty path opens
// nothing.
void WindowLogic::openFolder(bool automaticFolder) {
  if (app_ == nullptr || !actions_.shellOpen) return;
  const std::string folder =
      automaticFolder ? automaticSaveDir(app_->folders) : manualSaveDir(app_->folders);
  if (folder.empty()) return;
  // The opener may take a while to hand over; a failure is not the user's concern.
  runInBackground([open = actions_.shellOpen, app = app_, folder] { open(app, folder); });
}

void WindowLogic::openReceivedFolder() {
  openFolder(false);
}

void WindowLogic::openAutoBackupFolder() {
  openFolder(true);
}

// target is copied into the job, but what is kept as a bare pointer, so it must outlive the job;
// both callers pass string literals.
void WindowLogic::openAndLog(const std::string& target, const char* what) {
  if (!actions_.shellOpen) return;
  runInBackground([open = actions_.shellOpen, app = app_, target, what] {
    const int result = open(app, target);
    // ShellExecute reports success with a value above 32: a 2 (file not found) is logged, a 33 is
    // not.
    if (result <= 32) logf("%s open failed: ShellExecute=%d", what, result);
  });
}

void WindowLogic::openOfficialWebsite() {
  openAndLog(PELICOVE_WEBSITE, "official website");
}

void WindowLogic::openSupportEmail() {
  openAndLog(std::string("mailto:") + PELICOVE_SUPPORT_EMAIL, "support email");
}

// The exit action decides when the callback runs, and the callback uses this object, so it must
// still exist then. The icon goes before the window it is tied to; a later removeTrayIcon() finds
// trayAdded_ false and does nothing.
void WindowLogic::exitFromTray() {
  if (!actions_.exit) return;
  actions_.exit(app_, [this] {
    removeTrayIcon();
    port_.destroyWindow();
  });
}

}  // namespace pelicove::ui
