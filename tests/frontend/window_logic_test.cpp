// The window's decisions apart from any toolkit: controls offered, commands, the update notice's
// hover and click, the critical presentation, and the notification-area icon and menu.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../unit/status_fixture.h"
#include "app/single_instance.h"
#include "firewall/firewall_rule.h"
#include "status/progress_events.h"
#include "ui/repaint_pacer.h"
#include "ui/window_logic.h"

namespace pelicove::testing {
namespace {

using namespace ui;

// Drives WindowLogic without a real window. Tests put state into the App, under its mutexes where
// they write fields themselves, and call the on… handlers. FakePort then holds what the logic
// asked of the window, while the fixture's replacement actions note what it started or opened. The
// logic works on the test's own port object, so assigning a new FakePort clears the record and the
// scripted answers even for a logic already built. Answers such as hasTray and menuChoice must
// therefore be set after that reset and before the call that reads them. The last test feeds
// RepaintPacer made-up times instead of reading a clock.
class FakePort : public WindowPort {
 public:
  // Keeps the last decision per id. A control the logic said nothing about has no entry at all,
  // which differs from one it hid.
  void setControlVisible(int id, bool v) override { visible[id] = v; }
  void invalidate() override { ++invalidations; }
  void hideWindow() override { events.push_back("hide"); }
  void minimiseWindow() override { events.push_back("minimise"); }
  void restoreWindow() override { events.push_back("restore"); }
  bool trayAvailable() override { return hasTray; }
  // The tooltip is kept even when the icon is refused; acceptTray = false plays a desktop that
  // takes no icon.
  bool addTrayIcon(const std::u16string& tip) override {
    tooltip = tip;
    return acceptTray;
  }
  void deleteTrayIcon() override { events.push_back("delete tray"); }
  // Returns at once with the scripted choice, where 0 means the menu was closed without choosing.
  // Only the number of rows is kept, as the rows have a test of their own.
  int trackTrayMenu(std::span<const TrayMenuItem> items) override {
    events.push_back("menu");
    menuShown = items.size();
    return menuChoice;
  }
  // Records first and then calls onDestroyed, so whatever the window's end triggers lands after
  // "destroy" in events, nested inside this call.
  void destroyWindow() override {
    events.push_back("destroy");
    if (onDestroyed) onDestroyed();
  }
  void quitEventLoop() override { events.push_back("quit"); }

  std::set<int> shown() const {
    std::set<int> out;
    for (auto [id, v] : visible) {
      if (v) out.insert(id);
    }
    return out;
  }
  int count(const std::string& e) const {
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }

  std::map<int, bool> visible;
  int invalidations = 0;
  // One list for all the kinds of request, so a test can compare their order too. Visibility
  // changes and repaints are kept apart, or each refresh would flood it.
  std::vector<std::string> events;
  bool hasTray = true;
  bool acceptTray = true;
  std::u16string tooltip;
  size_t menuShown = 0;
  int menuChoice = 0;
  std::function<void()> onDestroyed;
};

// Replaces the actions that would start sessions, open pages or exit. started holds the work
// expected to run off the window's thread, inline_ what must happen within the call itself, and
// threads how often the logic asked for a thread.
class WindowLogicTest : public StatusFixture {
 protected:
  void SetUp() override {
    StatusFixture::SetUp();
    actions.newSession = [this](App&) { started.push_back("newSession"); };
    actions.changeSaveFolder = [this](App&, bool automatic) {
      started.push_back(automatic ? "chooseAuto" : "chooseManual");
    };
    actions.enableFirewallAccess = [this](App&) { started.push_back("firewall"); };
    actions.openUpdatePage = [this](App&) { started.push_back("updatePage"); };
    actions.dismissRecommendedUpdate = [this](App&) { inline_.push_back("dismiss"); };
    actions.shellOpen = [this](App*, const std::string& target) {
      opened.push_back(target);
      return shellResult;
    };
    // Calls closeFrontEnd before returning, so the closing requests are already in port.events
    // when the command that caused the exit comes back.
    actions.exit = [this](App*, const std::function<void()>& closeFrontEnd) {
      inline_.push_back("exit");
      closeFrontEnd();
    };
    // Work meant for a thread of its own runs at once, marked so.
    actions.startThread = [this](std::function<void()> work) {
      // Running the work here keeps the tests free of waiting: once the handler returns, both the
      // count and the action's entry are in place.
      ++threads;
      work();
    };
  }

  WindowLogic logic() { return WindowLogic(a.get(), port, actions); }

  // An empty level stands for no update at all, since updateAvailable follows from it; the table
  // cases use "" for that.
  void setUpdate(const std::string& level, bool dismissed) {
    std::lock_guard lock(a->update.mu);
    a->update.updateAvailable = !level.empty();
    a->update.updateLevel = level;
    a->update.updateDismissed = dismissed;
  }
  void runTransfer() { startReceiving(a->board, ReceiveMode::Direct, manual("t-000001", {1000})); }

  FakePort port;
  WindowActions actions;
  std::vector<std::string> started, inline_, opened;
  int threads = 0;
  int shellResult = 42;
};

// A critical update replaces the normal buttons, even the firewall one, but only while no transfer
// runs. During a transfer both the critical and the recommended controls are held back and the
// normal set stays usable.
TEST_F(WindowLogicTest, ExactlyOneSetOfControlsIsOffered) {
  const std::set<int> normal{1001, 1002, 1003, 1004, 1005};
  auto with = [](std::set<int> s, std::initializer_list<int> more) {
    s.insert(more);
    return s;
  };
  struct Case {
    const char* name;
    const char* level;
    bool dismissed, transfer, firewallMissing;
    std::set<int> shown;
  };
  const Case cases[] = {
      {"no update", "", false, false, false, normal},
      {"firewall missing", "", false, false, true, with(normal, {1006})},
      {"normal update", "normal", false, false, false, normal},
      {"recommended", "recommended", false, false, false, with(normal, {1007, 1008})},
      {"recommended, dismissed", "recommended", true, false, false, normal},
      {"recommended during a transfer", "recommended", false, true, false, normal},
      {"critical", "critical", false, false, true, {1009, 1010}},
      {"critical during a transfer", "critical", false, true, true, with(normal, {1006})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App and port per case: a transfer left on the board, or hidden controls recorded
    // earlier, would change the next result.
    a = freshApp();
    port = FakePort{};
    if (c.transfer) runTransfer();
    setUpdate(c.level, c.dismissed);
    {
      std::lock_guard lock(a->firewallAccess.mu);
      a->firewallAccess.firewallMissing = c.firewallMissing;
    }
    auto w = logic();
    w.onRefresh();
    EXPECT_EQ(port.shown(), c.shown);
    // Ten entries are the ids 1001 to 1010. Comparing only the shown set would miss a control that
    // was never told to hide and so kept its former state.
    EXPECT_EQ(port.visible.size(), 10u);  // every control decided
    EXPECT_EQ(port.invalidations, 1);
  }
}

// While the transfer is on the board the update neither restores the window nor takes the
// controls. The first refresh after the cancel does both, and criticalPresented keeps later
// refreshes from pulling the window forward again.
TEST_F(WindowLogicTest, ACriticalUpdateComesForwardOnceAfterTheLastTransfer) {
  auto t = manual("t-000001", {1000});
  startReceiving(a->board, ReceiveMode::Direct, t);
  setUpdate("critical", false);
  auto w = logic();
  w.onRefresh();
  EXPECT_EQ(port.count("restore"), 0);
  EXPECT_TRUE(port.shown().contains(1001));

  transferCancelled(a->board, t);
  w.onRefresh();
  EXPECT_EQ(port.count("restore"), 1);
  EXPECT_EQ(port.shown(), (std::set<int>{1009, 1010}));
  w.onRefresh();
  w.onPresentCritical();  // the explicit presentation always restores
  // One restore came from the refresh after the cancel and one from onPresentCritical; the refresh
  // between them added none.
  EXPECT_EQ(port.count("restore"), 2);

  // A new critical episode comes forward again.
  {
    std::lock_guard lock(a->update.mu);
    a->update.criticalPresented = false;
  }
  w.onRefresh();
  EXPECT_EQ(port.count("restore"), 3);
}

// The notice's area runs from 518 to 663 across and from 24 to 56 down, both ends included.
// Repaints are asked for only when the pointer crosses its border, so moving about inside costs
// nothing.
TEST_F(WindowLogicTest, HoverOverTheNoticeRepaintsOnceAndClicksOpenTheUpdatePage) {
  auto w = logic();
  // No notice: nothing happens in its area.
  w.onMouseMove(600, 40);
  // The same point opens the page further down, once an update is set: the area reacts only while
  // there is a notice in it.
  w.onLeftButtonUp(600, 40);
  EXPECT_EQ(port.invalidations, 0);
  EXPECT_FALSE(w.handCursorAt(600, 40));
  EXPECT_TRUE(started.empty());

  setUpdate("normal", false);
  w.onMouseMove(10, 10);
  EXPECT_EQ(port.invalidations, 0);
  w.onMouseMove(518, 24);  // the area's corners are inside
  EXPECT_EQ(port.invalidations, 1);
  // Two more moves inside the area, one of them to its far corner; the hover state does not
  // change, so the repaint count stays at 1.
  w.onMouseMove(663, 56);
  w.onMouseMove(600, 40);
  EXPECT_EQ(port.invalidations, 1);
  EXPECT_TRUE(w.handCursorAt(663, 56));
  EXPECT_FALSE(w.handCursorAt(664, 56));
  EXPECT_FALSE(w.handCursorAt(600, 57));
  w.onMouseLeave();
  EXPECT_EQ(port.invalidations, 2);
  { EXPECT_FALSE(w.noticeHover()); }

  // 517 is one pixel left of the area, so this click must not start anything.
  w.onLeftButtonUp(517, 40);
  EXPECT_TRUE(started.empty());
  w.onLeftButtonUp(520, 30);
  EXPECT_EQ(started, (std::vector<std::string>{"updatePage"}));
  EXPECT_EQ(threads, 1);
}

// Checks both what a command does and where: anything in started with threads 1 went through
// startThread, while dismiss and exit run within the call. The tray's 2001 and 2002 are accepted
// here as well; 1011 and 0 are ignored.
TEST_F(WindowLogicTest, CommandsAndWhereTheyRun) {
  struct Case {
    int id;
    std::vector<std::string> started, inline_;
    int threads;
  };
  const Case cases[] = {
      {1001, {"newSession"}, {}, 0},  // starts its own counted thread
      {1004, {"chooseManual"}, {}, 1},
      {1005, {"chooseAuto"}, {}, 1},
      {1006, {"firewall"}, {}, 1},
      {1007, {"updatePage"}, {}, 1},
      {1009, {"updatePage"}, {}, 1},
      {1008, {}, {"dismiss"}, 0},
      {1010, {}, {"exit"}, 0},
      {2002, {}, {"exit"}, 0},
      {2001, {}, {}, 0},
      {1011, {}, {}, 0},
      {0, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    started.clear();
    inline_.clear();
    threads = 0;
    port = FakePort{};
    logic().onCommand(c.id);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(inline_, c.inline_);
    EXPECT_EQ(threads, c.threads);
    EXPECT_EQ(port.count("restore"), c.id == 2001 ? 1 : 0);
  }
}

// Posting stops for two separate reasons, each tested alone: the window was destroyed, or the app
// is shutting down.
TEST_F(WindowLogicTest, RefreshPostsUntilShutdownOrTheWindowIsGone) {
  int posts = 0;
  auto w = logic();
  w.attach([&] { ++posts; }, [] {});
  refresh(a->board);
  EXPECT_EQ(posts, 1);
  w.onDestroy();
  refresh(a->board);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(port.count("quit"), 1);

  // Attached anew after the destroy, so that this time the shutdown is what must hold the post
  // back.
  w.attach([&] { ++posts; }, [] {});
  beginShutdown(*a);
  refresh(a->board);
  EXPECT_EQ(posts, 1);
}

// Another start's request to show the window brings it forward as the tray's "Open" does, for
// as long as the window exists; then it is only logged.
TEST_F(WindowLogicTest, AnotherStartsShowRequestRestoresTheWindow) {
  // The third callback given to attach is the one a show request reaches. After onDestroy it is no
  // longer called, so the restore count stays at 1.
  auto w = logic();
  w.attach([] {}, [] {}, [&] { w.onShowRequest(); });
  w.onClose();  // hidden to the notification area
  showWindowRequested(*a);
  EXPECT_EQ(port.events, (std::vector<std::string>{"hide", "restore"}));
  w.onDestroy();
  showWindowRequested(*a);
  EXPECT_EQ(port.count("restore"), 1);
}

// The real check through a canned inspection: its refresh re-syncs the button, shown exactly
// when no suitable rule was found.
TEST_F(WindowLogicTest, TheFirewallCheckShowsTheButtonExactlyWhenTheRuleIsMissing) {
  struct Case {
    const char* answer;
    bool shown;
  };
  // The order matters: the marker written by the "OK" case outlives freshApp(), and the last case
  // relies on finding it. Put before "OK", that same answer shows the button.
  const Case cases[] = {
      {"MISSING", true},
      {"STALE", true},
      {"CHECKERROR", true},
      {"OK", false},
      // The check after "OK" wrote the marker, which now stands in for the inspection.
      {"CHECKERROR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    a = freshApp();
    port = FakePort{};
    auto w = logic();
    // The post callback refreshes directly instead of queueing, so the check's result has reached
    // the port when checkFirewallRuleForUI returns.
    w.attach([&] { w.onRefresh(); }, [] {});
    a->firewall.executablePath = [] { return std::string("/opt/pelicove/bin/pelicove"); };
    a->firewall.inspect = [&](const platform::FirewallRule&) -> Result<std::string> {
      return std::string(c.answer);
    };
    checkFirewallRuleForUI(a->firewallAccess);
    EXPECT_EQ(port.visible.at(kAllowLocalNetworkAccess), c.shown);
    EXPECT_EQ(port.invalidations, 1);
    // Detaches the callback, which refers to this iteration's w, before w goes out of scope.
    w.onDestroy();
  }
}

// trayAvailable is asked at each close and not remembered: the same logic hides first and, once
// the tray is gone, minimises, so the user can still reach the window.
TEST_F(WindowLogicTest, ClosingHidesOrMinimisesWithoutANotificationArea) {
  auto w = logic();
  w.onClose();
  port.hasTray = false;
  w.onClose();
  EXPECT_EQ(port.events, (std::vector<std::string>{"hide", "minimise"}));
}

TEST_F(WindowLogicTest, TrayMenuTable) {
  std::vector<std::pair<int, std::string>> items;
  for (const auto& item : trayMenuTable()) items.emplace_back(item.id, item.text);
  // The rows with id 0 and no text divide the groups. As 0 is also the answer for "nothing
  // chosen", no real item can use it.
  const std::vector<std::pair<int, std::string>> expected{
      {2001, "Open Pelicove"},
      {2003, "New QR Code"},
      {0, ""},
      {2004, "Open Received Folder"},
      {2005, "Open Auto Backup Folder"},
      {0, ""},
      {2007, "Official Website"},
      {2006, "Support & Feedback"},
      {0, ""},
      {2002, "Exit Pelicove"},
  };
  EXPECT_EQ(items, expected);
}

TEST_F(WindowLogicTest, TrayEventsAndMenuChoices) {
  {
    std::lock_guard lock(a->folders.mu);
    a->folders.saveDir = "/home/me/Pelicove";
    a->folders.autoSaveDir = "/home/me/Pelicove Auto";
  }
  struct Case {
    const char* name;
    TrayEvent event;
    int choice;
    std::vector<std::string> events;
    std::vector<std::string> started, opened;
  };
  const std::string website = PELICOVE_WEBSITE;
  const std::string mail = std::string("mailto:") + PELICOVE_SUPPORT_EMAIL;
  // Ids from the menu are handled apart from window commands: 1001 starts a session through
  // onCommand but does nothing here. "New QR Code" also brings the window forward, since the code
  // is shown there.
  const Case cases[] = {
      {"context key, nothing chosen", TrayEvent::ContextMenu, 0, {"menu"}, {}, {}},
      {"right click, open", TrayEvent::RightButtonUp, 2001, {"menu", "restore"}, {}, {}},
      {"new QR code", TrayEvent::RightButtonUp, 2003, {"menu", "restore"}, {"newSession"}, {}},
      {"received folder", TrayEvent::ContextMenu, 2004, {"menu"}, {}, {"/home/me/Pelicove"}},
      {"auto folder", TrayEvent::ContextMenu, 2005, {"menu"}, {}, {"/home/me/Pelicove Auto"}},
      {"website", TrayEvent::ContextMenu, 2007, {"menu"}, {}, {website}},
      {"support", TrayEvent::ContextMenu, 2006, {"menu"}, {}, {mail}},
      {"an unknown id", TrayEvent::ContextMenu, 1001, {"menu"}, {}, {}},
      {"left click", TrayEvent::LeftButtonUp, 0, {"restore"}, {}, {}},
      {"double click", TrayEvent::LeftDoubleClick, 0, {"restore"}, {}, {}},
      {"select", TrayEvent::Select, 0, {"restore"}, {}, {}},
      {"key select", TrayEvent::KeySelect, 0, {"restore"}, {}, {}},
      {"other", TrayEvent::Other, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port = FakePort{};
    // Must follow the reset above, which puts menuChoice back to 0.
    port.menuChoice = c.choice;
    started.clear();
    opened.clear();
    logic().onTrayEvent(c.event);
    EXPECT_EQ(port.events, c.events);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(opened, c.opened);
    if (c.event == TrayEvent::ContextMenu) {
      // Exactly the rows of trayMenuTable(), dividers included; where start at login can be
      // switched, the menu is longer.
      EXPECT_EQ(port.menuShown, 10u);
    }
  }

  // An empty folder opens nothing.
  {
    std::lock_guard lock(a->folders.mu);
    a->folders.saveDir.clear();
  }
  opened.clear();
  logic().openReceivedFolder();
  EXPECT_TRUE(opened.empty());
}

TEST_F(WindowLogicTest, TheIconIsRemovedOnceAndOnlyWhenAdded) {
  auto w = logic();
  // Plays the toolkit, which reports the window's end while destroyWindow is still running.
  // Without it, exitFromTray would not lead to "quit".
  port.onDestroyed = [&] { w.onDestroy(); };
  w.addTrayIcon();
  EXPECT_EQ(port.tooltip, u"Pelicove — iPhone transfer & backup");
  // The explicit exit removes the icon, then the window's end tries again.
  w.exitFromTray();
  // onDestroy runs between "destroy" and "quit"; if it removed the icon a second time, another
  // "delete tray" would stand there.
  EXPECT_EQ(port.events, (std::vector<std::string>{"delete tray", "destroy", "quit"}));
  w.removeTrayIcon();
  EXPECT_EQ(port.count("delete tray"), 1);

  port = FakePort{};
  // A refused icon was never added, so removing it must not reach the port.
  port.acceptTray = false;
  w.addTrayIcon();
  w.removeTrayIcon();
  EXPECT_EQ(port.count("delete tray"), 0);
}

// The limit counts UTF-16 units, not characters or bytes: 127 passes whole and 128 loses one.
TEST_F(WindowLogicTest, TooltipsAreCutTo127Units) {
  struct Case {
    const char* name;
    std::string text;
    size_t units;
  };
  std::string emoji;
  // 70 of these make 140 units, so a limit counted in characters would wrongly let them all
  // through.
  for (int i = 0; i < 70; ++i) emoji += "\xF0\x9F\x93\xB7";  // two units each
  const Case cases[] = {
      {"short", "Pelicove", 8},
      {"127", std::string(127, 'a'), 127},
      {"128", std::string(128, 'a'), 127},
      {"long", std::string(500, 'a'), 127},
      {"pairs", emoji, 127},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayTooltip(c.text).size(), c.units);
  }
  // Room for three units and the closing zero. "é" takes two bytes in UTF-8 but one unit here, so
  // "hél" fits, and building the string from the array shows that the zero was written.
  char16_t small[4];
  fillUTF16(small, "héllo");
  EXPECT_EQ(std::u16string(small), u"hél");
  // Each of the three bad bytes becomes its own U+FFFD and the text goes on after them. The
  // literal is split because "b" is a hex digit and would otherwise be read as part of the \x80
  // escape.
  EXPECT_EQ(trayTooltip("a\xFF\xC0\x80"
                        "b"),
            u"a\uFFFD\uFFFD\uFFFDb");  // not UTF-8
}

}  // namespace
}  // namespace pelicove::testing

namespace pelicove::ui {
namespace {

TEST(RepaintPacer, AtMostOnePaintPerGap) {
  using namespace std::chrono_literals;
  RepaintPacer pacer(100ms);
  // Any fixed point will do: the pacer is handed each time, so the results do not depend on how
  // fast the test runs.
  const RepaintPacer::Clock::time_point t0{std::chrono::seconds(100)};
  EXPECT_EQ(pacer.delayAt(t0), 0ms);  // never painted
  pacer.painted(t0);
  EXPECT_EQ(pacer.delayAt(t0), 100ms);
  EXPECT_EQ(pacer.delayAt(t0 + 30ms), 70ms);
  // 99.5 ms have passed and 0.5 ms remain. Rounding down would give 0 and allow a paint before the
  // gap is over.
  EXPECT_EQ(pacer.delayAt(t0 + 99500us), 1ms);  // rounded up, never early
  EXPECT_EQ(pacer.delayAt(t0 + 100ms), 0ms);
  // Long after the gap the answer stays 0 and does not turn negative.
  EXPECT_EQ(pacer.delayAt(t0 + 5s), 0ms);
}

}  // namespace
}  // namespace pelicove::ui
