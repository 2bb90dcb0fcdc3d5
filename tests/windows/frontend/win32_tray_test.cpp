// The notification-area icon of the Win32 window: its registration with the shell, removed once
// however the window ends, the close-to-tray round trip and the icon's events and menu.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/controls.h"
#include "win32_window_fixture.h"

namespace pelicove::testing {
namespace {

TEST_F(Win32WindowTest, TheIconIsAddedWithItsRegistrationThenItsVersion) {
  open();
  ASSERT_EQ(notifyCalls.size(), 2u);
  for (const NotifyCall& c : notifyCalls) {
    EXPECT_EQ(c.size, 976u);
    EXPECT_EQ(c.window, hwnd());
    EXPECT_EQ(c.id, 1u);
    EXPECT_EQ(c.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(c.callback, 0x8002u);
    EXPECT_NE(c.icon, nullptr);
    EXPECT_EQ(c.tip, L"Pelicove \u2014 iPhone transfer & backup");
  }
  EXPECT_EQ(notifyCalls[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(notifyCalls[1].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(notifyCalls[1].version, 4u);
}

// The explicit exit removes the icon, then destroys the window, whose WM_DESTROY would remove it
// again: the shell hears of it once, and the loop ends.
TEST_F(Win32WindowTest, TheExplicitExitDeletesTheIconOnceAndEndsTheLoop) {
  open();
  const HWND w = hwnd();
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(ui::kCriticalExit, BN_CLICKED), 0);
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(count(NIM_DELETE), 1);
  EXPECT_EQ(notifyCalls.back().message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(notifyCalls.back().window, w);
  EXPECT_EQ(notifyCalls.back().id, 1u);
  EXPECT_TRUE(pumpMessages()) << "no quit message";
  window.reset();
  EXPECT_EQ(count(NIM_DELETE), 1);
}

TEST_F(Win32WindowTest, ClosingHidesTheWindowAndTheIconsClickBringsItBack) {
  open();
  SendMessageW(hwnd(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd()));
  EXPECT_FALSE(IsWindowVisible(hwnd()));
  SendMessageW(hwnd(), ui::kTrayMessage, 0, MAKELPARAM(WM_LBUTTONUP, 0));
  EXPECT_TRUE(IsWindowVisible(hwnd()));
  EXPECT_FALSE(IsIconic(hwnd()));
  EXPECT_EQ(count(NIM_DELETE), 0);
}

// Without its icon a hidden window could not come back: closing it then only minimises it.
TEST_F(Win32WindowTest, ClosingWithoutAnIconMinimises) {
  shellAccepts = false;
  open();
  EXPECT_EQ(count(NIM_SETVERSION), 0);
  SendMessageW(hwnd(), WM_CLOSE, 0, 0);
  pumpMessages();
  EXPECT_TRUE(IsWindowVisible(hwnd()));
  EXPECT_TRUE(IsIconic(hwnd()));
  window.reset();
  EXPECT_EQ(count(NIM_DELETE), 0);
}

TEST_F(Win32WindowTest, EachIconEventOpensTheMenuRestoresOrDoesNothing) {
  enum class Effect { Menu, Restore, Nothing };
  struct Case {
    UINT event;
    Effect effect;
  };
  open();
  for (const Case c :
       {Case{WM_CONTEXTMENU, Effect::Menu}, Case{WM_RBUTTONUP, Effect::Menu},
        Case{WM_LBUTTONUP, Effect::Restore}, Case{WM_LBUTTONDBLCLK, Effect::Restore},
        Case{NIN_SELECT, Effect::Restore}, Case{NIN_KEYSELECT, Effect::Restore},
        Case{WM_MOUSEMOVE, Effect::Nothing}, Case{WM_RBUTTONDOWN, Effect::Nothing}}) {
    SCOPED_TRACE("event " + std::to_string(c.event));
    ShowWindow(hwnd(), SW_HIDE);
    const int menus = menusShown;
    // Version 4 puts the icon's id in the high word.
    SendMessageW(hwnd(), ui::kTrayMessage, 0, MAKELPARAM(c.event, 1));
    pumpMessages();
    EXPECT_EQ(menusShown - menus, c.effect == Effect::Menu ? 1 : 0);
    EXPECT_EQ(IsWindowVisible(hwnd()) != FALSE, c.effect == Effect::Restore);
  }
}

TEST_F(Win32WindowTest, TheMenuShowsTheTableAndRunsTheChoice) {
  open();
  struct Case {
    int choice;
    bool restored;
    int newSessions;
  };
  for (const Case c :
       {Case{0, false, 0}, Case{ui::kTrayOpen, true, 0}, Case{ui::kTrayNewQRCode, true, 1}}) {
    SCOPED_TRACE("choice " + std::to_string(c.choice));
    ShowWindow(hwnd(), SW_HIDE);
    newSessions = 0;
    menuChoice = c.choice;
    SendMessageW(hwnd(), ui::kTrayMessage, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
    pumpMessages();
    EXPECT_EQ(IsWindowVisible(hwnd()) != FALSE, c.restored);
    EXPECT_EQ(newSessions, c.newSessions);
  }
  // "&" doubled: a menu would take it as the mnemonic prefix.
  EXPECT_EQ(menuTexts, (std::vector<std::wstring>{
                           L"Open Pelicove", L"New QR Code", L"", L"Open Received Folder",
                           L"Open Auto Backup Folder", L"", L"Official Website",
                           L"Support && Feedback", L"", L"Exit Pelicove"}));
}

}  // namespace
}  // namespace pelicove::testing
