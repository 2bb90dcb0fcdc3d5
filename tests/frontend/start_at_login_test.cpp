// "Start at login" switched from the terminal and from the tray menu: the setting in
// "settings.json", the desktop's autostart entry that follows it, and what each front end shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/autostart.h"
#include "base/utf8_path.h"
#include "folders/settings.h"
#include "folders/start_at_login.h"
#include "sandbox_test.h"
#include "ui/headless/headless_ui.h"
#include "ui/window_logic.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using namespace ui;

class MenuPort : public WindowPort {
 public:
  void setControlVisible(int, bool) override {}
  void invalidate() override {}
  void hideWindow() override {}
  void minimiseWindow() override {}
  void restoreWindow() override {}
  bool trayAvailable() override { return true; }
  bool addTrayIcon(const std::u16string&) override { return true; }
  void deleteTrayIcon() override {}
  int trackTrayMenu(std::span<const TrayMenuItem> items) override {
    shown.assign(items.begin(), items.end());
    return choice;
  }
  void destroyWindow() override {}
  void quitEventLoop() override {}

  std::vector<TrayMenuItem> shown;
  int choice = 0;
};

class StartAtLoginTest : public SandboxTest {
 protected:
  void SetUp() override {
    options.configure = [this](Config& c) { c.startAtLoginChoice = choice; };
    SandboxTest::SetUp();
    box.app->folders.autoStart = productionAutoStart(box.app->config);
  }

  fs::path entry() const { return box.config.userConfigDir / "autostart" / "pelicove.desktop"; }
  fs::path settings() const { return localDataDir(box.config) / "settings.json"; }
  std::string status() {
    std::lock_guard lock(box.app->board.mu);
    return box.app->board.status;
  }
  // Work the window starts on a thread of its own runs at once.
  WindowActions inlineActions() {
    WindowActions w = defaultWindowActions();
    w.startThread = [](std::function<void()> work) { work(); };
    return w;
  }

  bool choice = true;
};

// Each way of switching, on, off and on again: the entry is there exactly while the setting is
// on, it starts the installed program, the setting is in the file, and the status says so.
TEST_F(StartAtLoginTest, SwitchedFromTheTerminalAndTheTrayMenu) {
  // Keys the switch does not own stay as they were.
  writeFile(settings(), R"({"manualSaveDir": "/srv/photos", "futureKey": [1, 2]})");
  std::istringstream in;
  std::ostringstream out;
  HeadlessUI terminal(*box.app, in, out);
  MenuPort port;
  WindowLogic window(box.app.get(), port, inlineActions());

  struct Way {
    const char* name;
    std::function<void(bool on)> switchTo;
  } ways[] = {
      {"terminal",
       [&](bool on) { terminal.handleCommand(on ? "autostart on" : "AUTOSTART  Off"); }},
      {"tray menu",
       [&](bool on) {
         // The menu toggles what it shows checked.
         EXPECT_NE(window.trayItemChecked(kTrayStartAtLogin), on);
         port.choice = kTrayStartAtLogin;
         window.showTrayMenu();
       }},
  };
  for (const auto& way : ways) {
    for (bool on : {true, false, true}) {
      SCOPED_TRACE(std::string(way.name) + (on ? " on" : " off"));
      if (on) fs::remove(entry());  // it must be written, not found
      way.switchTo(on);
      EXPECT_EQ(fs::exists(entry()), on);
      if (on) {
        EXPECT_NE(readFile(entry()).find("\nExec=\"/opt/pelicove/bin/pelicove\"\n"),
                  std::string::npos)
            << readFile(entry());
      }
      EXPECT_EQ(loadStartAtLogin(localDataDir(box.config)), on);
      EXPECT_EQ(startAtLogin(box.app->folders), on);
      EXPECT_EQ(window.trayItemChecked(kTrayStartAtLogin), on);
      EXPECT_EQ(status(), on ? "Start at login on" : "Start at login off");
      const std::string file = readFile(settings());
      EXPECT_NE(file.find(R"("manualSaveDir": "/srv/photos")"), std::string::npos) << file;
      EXPECT_NE(file.find(R"("futureKey": [)"), std::string::npos) << file;
    }
    way.switchTo(false);
  }
  terminal.handleCommand("autostart");
  terminal.handleCommand("autostart maybe");
  EXPECT_EQ(out.str(), "Start at login off\nautostart takes on or off\n");
}

// The menu has the item only where the user may switch it, and the folder changes keep the
// setting the switch wrote.
TEST_F(StartAtLoginTest, MenuItemAndFolderChangesKeepTheSetting) {
  MenuPort port;
  WindowLogic window(box.app.get(), port, inlineActions());
  window.showTrayMenu();
  ASSERT_EQ(port.shown.size(), 12u);
  EXPECT_EQ(port.shown[9].id, kTrayStartAtLogin);
  EXPECT_STREQ(port.shown[9].text, "Start at login");
  EXPECT_TRUE(trayItemCheckable(kTrayStartAtLogin));
  EXPECT_EQ(port.shown.back().id, kTrayExit);

  // A newer build's key survives both writers too.
  writeFile(settings(), R"({"futureKey": "kept"})");
  setStartAtLogin(box.app->folders, false);
  changeSaveFolderTo(box.app->folders, false, utf8Path(box.root() / "elsewhere"));
  EXPECT_FALSE(loadStartAtLogin(localDataDir(box.config)));
  const std::string file = readFile(settings());
  EXPECT_NE(file.find("elsewhere"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("futureKey": "kept")"), std::string::npos) << file;
}

class FixedStartAtLoginTest : public StartAtLoginTest {
 protected:
  FixedStartAtLoginTest() { choice = false; }
};

// Where the entry is no choice (Windows' Run value), the menu is the product's own and neither
// front end switches anything.
TEST_F(FixedStartAtLoginTest, OffersNoSwitch) {
  MenuPort port;
  WindowLogic window(box.app.get(), port, inlineActions());
  window.showTrayMenu();
  EXPECT_EQ(port.shown.size(), trayMenuTable().size());
  window.onTrayMenuChoice(kTrayStartAtLogin);
  std::istringstream in;
  std::ostringstream out;
  HeadlessUI terminal(*box.app, in, out);
  terminal.handleCommand("autostart off");
  terminal.handleCommand("autostart");
  EXPECT_TRUE(startAtLogin(box.app->folders));
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_EQ(out.str(), "Pelicove always starts at login on this system\nStart at login on\n");
}

}  // namespace
}  // namespace pelicove::testing
