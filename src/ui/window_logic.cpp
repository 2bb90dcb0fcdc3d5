/*
 * Turns window, pointer and icon events into control changes and into work started for the
 * receiver. A command id reaches runCommand, which acts at once or hands the work to inBackground,
 * so that blocking work does not hold up the window thread. In the other direction, attach leaves
 * callbacks in the record; when their posts come back as onRefresh or onPresentCritical, the sync
 * methods copy the state out under its lock and call the port only after releasing it. detach
 * clears those callbacks again.
 */
#include "ui/window_logic.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/shutdown.h"
#include "base/text.h"
#include "firewall/firewall_rule.h"
#include "folders/save_folders.h"
#include "folders/start_at_login.h"
#include "platform/shell_open.h"
#include "sessions/session_create.h"
#include "status/transfer_tasks.h"
#include "update/update_check.h"

namespace pelicove::ui {

namespace {

// A desktop opener that has not handed over within this is stopped.
constexpr std::chrono::seconds kShellOpenTimeout{20};

std::u16string toUTF16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    // A byte that starts no valid sequence reads as U+FFFD, as the platform's conversion does.
    char32_t c = decodeUTF8(text, i).value_or(0xFFFD);
    // Code points above 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
    // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

// A recommended update not yet dismissed is left out because syncUpdateControlsVisibility offers
// it through buttons; dismissing it moves the offer to this notice. A critical update does not use
// the notice.
bool updateNoticeVisibleLocked(const UpdateState& a) {
  return a.updateAvailable &&
         (a.updateLevel == "normal" || (a.updateLevel == "recommended" && a.updateDismissed));
}

bool updateNoticeHit(int x, int y) {
  return x >= 518 && x <= 663 && y >= 24 && y <= 56;
}

void fillUTF16(std::span<char16_t> array, std::string_view text) {
  // Without this return, size() - 1 would wrap round for an empty array and the terminating 0
  // would be written outside it.
  if (array.empty()) return;
  const std::u16string units = toUTF16(text);
  const size_t kept = std::min(units.size(), array.size() - 1);
  std::copy_n(units.begin(), kept, array.begin());
  array[kept] = 0;
}

// Going through a 128-unit field cuts the text to 127 units, the same limit that TrayIcon::add
// applies, so the tip is not shortened a second time there.
std::u16string trayTooltip(std::string_view text) {
  char16_t field[128];
  fillUTF16(field, text);
  return std::u16string(field);
}

WindowActions defaultWindowActions() {
  WindowActions w;
  w.newSession = [](App& a) { newSession(a.sessions); };
  w.changeSaveFolder = [](App& a, bool automaticFolder) {
    changeSaveFolder(a.folders, automaticFolder);
  };
  w.enableFirewallAccess = [](App& a) { enableFirewallAccess(a.firewallAccess); };
  w.openUpdatePage = [](App& a) { openUpdatePage(a.update); };
  w.dismissRecommendedUpdate = [](App& a) { dismissRecommendedUpdate(a.update); };
  w.shellOpen = [](App* a, const std::string& target) {
    return platform::shellOpen(target, a != nullptr ? a->config.desktopOpener : "xdg-open",
                               kShellOpenTimeout);
  };
  w.exit = [](App* a, const std::function<void()>& closeFrontEnd) {
    pelicove::exitFromTray(a, closeFrontEnd);
  };
  w.setStartAtLogin = [](App& a, bool on) { setStartAtLogin(a.folders, on); };
  return w;
}

// The port is held by reference, so it must outlive this object.
WindowLogic::WindowLogic(App* app, WindowPort& port, WindowActions actions)
    : app_(app), port_(port), actions_(std::move(actions)) {}

// Each callback is set under the lock of the part that owns it, and the scopes release one lock
// before the next is taken, so no two are held together. An omitted postShowRequest leaves
// onShowWindow empty.
void WindowLogic::attach(std::function<void()> postRefresh,
                         std::function<void()> postPresentCritical,
                         std::function<void()> postShowRequest) {
  if (app_ == nullptr) return;
  {
    MutexLock lock(app_->board.mu);
    app_->board.onRefresh = std::move(postRefresh);
  }
  {
    MutexLock lock(app_->update.mu);
    app_->update.onPresentCriticalUpdate = std::move(postPresentCritical);
  }
  MutexLock lock(app_->showMu);
  app_->onShowWindow = std::move(postShowRequest);
}

// The icon goes and the callbacks are cleared before the loop is told to end. The loop is ended
// even without a record, as otherwise the window would be gone and its thread still waiting for
// messages.
void WindowLogic::onDestroy() {
  if (app_ != nullptr) {
    removeTrayIcon();
    detach();
  }
  port_.quitEventLoop();
}

void WindowLogic::onClose() {
  // Without a notification area a hidden window could not be brought back.
  if (port_.trayAvailable()) {
    port_.hideWindow();
  } else {
    port_.minimiseWindow();
  }
}

bool WindowLogic::handCursorAt(int x, int y) {
  if (app_ == nullptr) return false;
  bool visible = false;
  {
    MutexLock lock(app_->update.mu);
    visible = updateNoticeVisibleLocked(app_->update);
  }
  return visible && updateNoticeHit(x, y);
}

void WindowLogic::onCommand(int id) {
  runCommand(id);
}

void WindowLogic::onMouseMove(int x, int y) {
  setUpdateNoticeHover(updateNoticeHit(x, y));
}

void WindowLogic::onLeftButtonUp(int x, int y) {
  // Visibility is read afresh at the click, so a notice that has gone since the last paint no
  // longer opens the page.
  if (!handCursorAt(x, y)) return;
  inBackground(actions_.openUpdatePage);
}

void WindowLogic::onMouseLeave() {
  setUpdateNoticeHover(false);
}

void WindowLogic::onRefresh() {
  syncUpdateControlsVisibility();
  syncFirewallButtonVisibility();
  port_.invalidate();
}

void WindowLogic::onPresentCritical() {
  restoreMainWindow();
  syncUpdateControlsVisibility();
  port_.invalidate();
}

void WindowLogic::onShowRequest() {
  onTrayMenuChoice(kTrayOpen);
}

void WindowLogic::onTrayEvent(TrayEvent event) {
  switch (event) {
    case TrayEvent::ContextMenu:
    case TrayEvent::RightButtonUp:
      showTrayMenu();
      return;
    case TrayEvent::LeftButtonUp:
    case TrayEvent::LeftDoubleClick:
    case TrayEvent::Select:
    case TrayEvent::KeySelect:
      restoreMainWindow();
      return;
    case TrayEvent::Other:
      return;
  }
}

namespace {

// A running transfer holds the critical offer back: with active at 1 the ordinary controls stay,
// and the first sync after the count falls to 0 switches them.
bool criticalOfferedLocked(const UpdateState& a, int active) REQUIRES(a.mu) {
  return a.updateAvailable && a.updateLevel == "critical" && active == 0;
}

}  // namespace

void WindowLogic::syncUpdateControlsVisibility() {
  if (app_ == nullptr) return;
  bool recommended = false, critical = false, bringForward = false;
  // Counted before the update lock is taken, because activeTransfers locks the board and the two
  // locks are kept apart.
  const int active = activeTransfers();
  {
    UpdateState& u = app_->update;
    MutexLock lock(u.mu);
    recommended =
        u.updateAvailable && u.updateLevel == "recommended" && !u.updateDismissed && active == 0;
    critical = criticalOfferedLocked(u, active);
    bringForward = critical && !u.criticalPresented;
    // Tested and set under one lock, so repeated refreshes bring the window forward only once for
    // this flag; later ones just adjust the controls.
    if (bringForward) u.criticalPresented = true;
  }
  port_.setControlVisible(kUpdateNow, recommended);
  port_.setControlVisible(kUpdateLater, recommended);
  port_.setControlVisible(kCriticalUpdateNow, critical);
  port_.setControlVisible(kCriticalExit, critical);
  // Every id between these two is switched, so a control given an id inside the range is hidden
  // along with them during a critical update.
  for (int id = kNewQRCode; id <= kChooseAutoSaveFolder; ++id)
    port_.setControlVisible(id, !critical);
  // Last, so that the window comes forward with its controls already switched, and outside the
  // lock as the port requires.
  if (bringForward) restoreMainWindow();
}

void WindowLogic::syncFirewallButtonVisibility() {
  if (app_ == nullptr) return;
  bool missing = false, critical = false;
  {
    MutexLock lock(app_->firewallAccess.mu);
    missing = app_->firewallAccess.firewallMissing;
  }
  const int active = activeTransfers();
  {
    MutexLock lock(app_->update.mu);
    critical = criticalOfferedLocked(app_->update, active);
  }
  // The firewall offer gives way to a critical update: with the rule missing and a critical update
  // offered the button is hidden, and it returns on a sync after that offer ends.
  const bool show = missing && !critical;
  port_.setControlVisible(kAllowLocalNetworkAccess, show);
}

void WindowLogic::setUpdateNoticeHover(bool hover) {
  if (app_ == nullptr) return;
  bool visible = false;
  {
    MutexLock lock(app_->update.mu);
    visible = updateNoticeVisibleLocked(app_->update);
  }
  const bool now = hover && visible;
  const bool changed = now != noticeHover_;
  noticeHover_ = now;
  // Pointer moves arrive in quick succession, so a repaint is requested only when the hover state
  // turns over.
  if (changed) port_.invalidate();
}

void WindowLogic::runCommand(int id) {
  switch (id) {
    case kNewQRCode:
      newSession();
      return;
    case kOpenReceivedFolder:
      openReceivedFolder();
      return;
    case kOpenAutoBackupFolder:
      openAutoBackupFolder();
      return;
    case kChooseSaveFolder:
    case kChooseAutoSaveFolder: {
      const bool automaticFolder = id == kChooseAutoSaveFolder;
      // The action is copied into the work instead of capturing this, so the thread does not
      // depend on the window logic still existing.
      inBackground([change = actions_.changeSaveFolder, automaticFolder](App& a) {
        // The wrapping lambda is never empty, so the check in inBackground cannot notice an unset
        // action; it has to be tested here.
        if (change) change(a, automaticFolder);
      });
      return;
    }
    case kAllowLocalNetworkAccess:
      inBackground(actions_.enableFirewallAccess);
      return;
    case kUpdateNow:
    case kCriticalUpdateNow:
      inBackground(actions_.openUpdatePage);
      return;
    case kUpdateLater:
      // Called directly on the window thread, unlike the update page, which goes through
      // inBackground.
      if (app_ != nullptr && actions_.dismissRecommendedUpdate) {
        actions_.dismissRecommendedUpdate(*app_);
      }
      return;
    case kCriticalExit:
    case kTrayExit:
      exitFromTray();
      return;
    case kTrayOpen:
      restoreMainWindow();
      return;
    default:
      return;
  }
}

void WindowLogic::newSession() {
  // Returns at once: session creation runs on a thread of its own that an orderly end waits for.
  if (app_ != nullptr && actions_.newSession) actions_.newSession(*app_);
}

// Drops the work when there is no record or no action. Otherwise the record's address and the work
// are bound into a call without arguments; the record must therefore outlive the thread.
void WindowLogic::inBackground(std::function<void(App&)> work) {
  if (app_ == nullptr || !work) return;
  runInBackground([app = app_, work = std::move(work)] { work(*app); });
}

// A supplied startThread takes precedence, then the record's own counted threads. Only without a
// record is the thread detached.
void WindowLogic::runInBackground(std::function<void()> work) {
  if (actions_.startThread) {
    actions_.startThread(std::move(work));
  } else if (app_ != nullptr) {
    (void)app_->streamThreads.spawn(std::move(work));
  } else {
    std::thread(std::move(work)).detach();  // no record to outlive
  }
}

// Takes the same locks as attach, one after another. It may run twice, from onDestroy and again
// after the message loop; the second run only assigns null again.
void WindowLogic::detach() {
  if (app_ == nullptr) return;
  {
    MutexLock lock(app_->board.mu);
    app_->board.onRefresh = nullptr;
  }
  {
    MutexLock lock(app_->update.mu);
    app_->update.onPresentCriticalUpdate = nullptr;
  }
  MutexLock lock(app_->showMu);
  app_->onShowWindow = nullptr;
}

// Callers check app_ first, and must not hold the board's lock, which is taken here.
int WindowLogic::activeTransfers() {
  MutexLock lock(app_->board.mu);
  return activeTransferCountLocked(app_->board);
}

}  // namespace pelicove::ui
