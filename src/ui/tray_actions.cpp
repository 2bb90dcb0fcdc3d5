// The notification-area icon, its menu and the actions that leave the program.
#include "base/log.h"
#include "ui/window_logic.h"

namespace pelicove::ui {

void WindowLogic::addTrayIcon() {
  if (!port_.addTrayIcon(trayTooltip(kTrayTooltip))) return;
  if (app_ == nullptr) return;
  MutexLock lock(app_->mu);
  app_->trayAdded = true;
}

void WindowLogic::removeTrayIcon() {
  if (app_ != nullptr) {
    MutexLock lock(app_->mu);
    const bool added = app_->trayAdded;
    app_->trayAdded = false;
    if (!added) return;
  }
  port_.deleteTrayIcon();
}

void WindowLogic::restoreMainWindow() {
  port_.restoreWindow();
}

void WindowLogic::showTrayMenu() {
  onTrayMenuChoice(port_.trackTrayMenu(trayMenuTable()));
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
    default:
      return;
  }
}

void WindowLogic::openFolder(bool automaticFolder) {
  if (app_ == nullptr || !actions_.shellOpen || !actions_.startThread) return;
  std::string folder;
  {
    MutexLock lock(app_->mu);
    folder = automaticFolder ? app_->autoSaveDir : app_->saveDir;
  }
  if (folder.empty()) return;
  // The opener may take a while to hand over; a failure is not the user's concern.
  actions_.startThread([open = actions_.shellOpen, app = app_, folder] { open(app, folder); });
}

void WindowLogic::openReceivedFolder() {
  openFolder(false);
}

void WindowLogic::openAutoBackupFolder() {
  openFolder(true);
}

namespace {

void openAndLog(const WindowActions& actions, App* app, const std::string& target,
                const char* what) {
  if (!actions.shellOpen || !actions.startThread) return;
  actions.startThread([open = actions.shellOpen, app, target, what] {
    const int result = open(app, target);
    if (result <= 32) logf("%s open failed: ShellExecute=%d", what, result);
  });
}

}  // namespace

void WindowLogic::openOfficialWebsite() {
  openAndLog(actions_, app_, PELICOVE_WEBSITE, "official website");
}

void WindowLogic::openSupportEmail() {
  openAndLog(actions_, app_, std::string("mailto:") + PELICOVE_SUPPORT_EMAIL, "support email");
}

void WindowLogic::exitFromTray() {
  if (!actions_.exit) return;
  actions_.exit(app_, [this] {
    removeTrayIcon();
    port_.destroyWindow();
  });
}

}  // namespace pelicove::ui
