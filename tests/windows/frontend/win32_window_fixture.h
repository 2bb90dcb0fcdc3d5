// The Win32 window of a sandbox receiver, made on the test's thread, with the shell's icon calls
// and the menu recorded instead of carried out, and no action starting real work.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox_test.h"
#include "ui/win32/main_window.h"

namespace pelicove::testing {

// Dispatches everything in the thread's queue, the paints it makes included; whether a quit
// message came.
inline bool pumpMessages() {
  bool quit = false;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return quit;
}

// Pumps until done() holds, for at most a few seconds (the X server answers in its own time).
inline bool pumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Pumps until the queue has stayed empty for a while: the X server's late exposures are in.
inline void pumpUntilQuiet() {
  auto quietSince = std::chrono::steady_clock::now();
  const auto end = quietSince + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg{};
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      pumpMessages();
      quietSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(150)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One Shell_NotifyIconW call as the shell would have seen it.
struct NotifyCall {
  DWORD message = 0;
  DWORD size = 0;
  HWND window = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callback = 0;
  HICON icon = nullptr;
  std::wstring tip;
  UINT version = 0;
};

class Win32WindowTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    {
      MutexLock lock(app().board.mu);
      app().board.status = "Waiting for the QR code";
      app().board.statusKind = "neutral";
    }
  }
  void TearDown() override {
    window.reset();
    pumpMessages();
    SandboxTest::TearDown();
  }

  App& app() { return *box.app; }

  // Makes, attaches and shows the window; its notification-area icon added as the front end does.
  ui::MainWindow& open(bool showIt = true) {
    ui::Win32WindowOptions w;
    w.actions = quietActions();
    w.notifyIcon = [this](DWORD message, NOTIFYICONDATAW& data) {
      NotifyCall c;
      c.message = message;
      c.size = data.cbSize;
      c.window = data.hWnd;
      c.id = data.uID;
      c.flags = data.uFlags;
      c.callback = data.uCallbackMessage;
      c.icon = data.hIcon;
      c.tip = data.szTip;
      c.version = data.uVersion;
      notifyCalls.push_back(c);
      return message != NIM_ADD || shellAccepts;
    };
    w.chooseFromMenu = [this](HWND, HMENU menu, POINT) {
      menuTexts.clear();
      for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        menuTexts.emplace_back(text);
      }
      ++menusShown;
      return menuChoice;
    };
    w.trayIcon = LoadIconW(nullptr, IDI_APPLICATION);
    w.endSession = [this] { ++endSessions; };
    window = std::make_unique<ui::MainWindow>(GetModuleHandleW(nullptr), &app(), w);
    EXPECT_TRUE(window->created()) << GetLastError();
    window->attachToApp();
    window->logic().addTrayIcon();
    if (showIt) window->show();
    pumpUntilQuiet();
    return *window;
  }

  // Nothing a test does starts real work: actions are counted, background work runs at once.
  ui::WindowActions quietActions() {
    ui::WindowActions w;
    w.startThread = [](std::function<void()> work) { work(); };
    w.newSession = [this](App&) { ++newSessions; };
    w.changeSaveFolder = [this](App&, bool automatic) { folderChoices.push_back(automatic); };
    w.enableFirewallAccess = [](App&) {};
    w.openUpdatePage = [this](App&) { ++updatePages; };
    w.dismissRecommendedUpdate = [](App&) {};
    w.shellOpen = [](App*, const std::string&) { return 33; };
    w.exit = [this](App*, const std::function<void()>& closeFrontEnd) {
      ++exits;
      closeFrontEnd();
    };
    return w;
  }

  int count(DWORD message) const {
    int n = 0;
    for (const auto& c : notifyCalls) n += c.message == message ? 1 : 0;
    return n;
  }

  HWND hwnd() const { return window->hwnd(); }

  std::unique_ptr<ui::MainWindow> window;
  std::vector<NotifyCall> notifyCalls;
  bool shellAccepts = true;
  std::vector<std::wstring> menuTexts;
  int menusShown = 0;
  int menuChoice = 0;
  int newSessions = 0;
  int endSessions = 0;
  int updatePages = 0;
  int exits = 0;
  std::vector<bool> folderChoices;
};

}  // namespace pelicove::testing
