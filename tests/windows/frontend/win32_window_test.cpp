// The Win32 main window under Wine: its class, size and buttons, repaints asked for from other
// threads, the pointer over the update notice at any DPI, and the ends of the message loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide.h"
#include "status/status_board.h"
#include "ui/controls.h"
#include "ui/win32/dpi_scale.h"
#include "ui/win32/win32_front_end.h"
#include "win32_window_fixture.h"

namespace pelicove::testing {
namespace {

std::wstring windowText(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

std::wstring className(HWND w) {
  wchar_t text[256] = {};
  GetClassNameW(w, text, 256);
  return text;
}

// A child's rectangle in its parent's client coordinates.
RECT childRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string rectText(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// Each button of the table where its row says, scaled to dpi, shown or hidden as after creation.
void expectButtons(HWND window, int dpi, bool checkVisibility) {
  for (const ui::ControlDef& c : ui::controlTable()) {
    SCOPED_TRACE(c.text);
    HWND b = GetDlgItem(window, c.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(className(b), L"Button");
    EXPECT_EQ(windowText(b), platform::win::wideOf(c.text));
    const RECT want{ui::toDevice(c.left, dpi), ui::toDevice(c.top, dpi),
                    ui::toDevice(c.left + c.width, dpi), ui::toDevice(c.top + c.height, dpi)};
    EXPECT_TRUE(sameRect(childRect(b), want)) << rectText(childRect(b)) << " " << rectText(want);
    const LONG style = GetWindowLongW(b, GWL_STYLE);
    EXPECT_TRUE(style & WS_TABSTOP);
    if (checkVisibility) {
      EXPECT_EQ((style & WS_VISIBLE) != 0, c.shownAtCreation);
    }
    // The system's font for controls, not the bold system font a button starts with.
    const auto font = reinterpret_cast<HFONT>(SendMessageW(b, WM_GETFONT, 0, 0));
    EXPECT_NE(font, nullptr);
    EXPECT_NE(font, static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
  }
}

TEST_F(Win32WindowTest, IsCreatedWithItsClassTitleSizeAndButtons) {
  open();
  EXPECT_EQ(className(hwnd()), ui::kWindowClassName);
  EXPECT_EQ(windowText(hwnd()), L"Pelicove");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), ui::kWindowClassName, &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
  EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_NE(wc.hIcon, nullptr);  // the notification-area icon without a resource

  const LONG style = GetWindowLongW(hwnd(), GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetWindowLongW(hwnd(), GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
  ASSERT_EQ(window->dpi(), 96) << "the cases below are measured at 96 DPI";
  RECT outer{};
  GetWindowRect(hwnd(), &outer);
  EXPECT_TRUE(sameRect(outer, RECT{100, 100, 860, 800})) << rectText(outer);
  // The client area is what the frame leaves of 760 × 700.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  RECT client{};
  GetClientRect(hwnd(), &client);
  EXPECT_EQ(client.right, 760 - (frame.right - frame.left));
  EXPECT_EQ(client.bottom, 700 - (frame.bottom - frame.top));
  expectButtons(hwnd(), 96, true);
  EXPECT_GE(window->paintCount(), 1);
}

// The entry point's choice: a display is there, so the window, not the terminal.
TEST(Win32FrontEnd, AWindowCanStartWhereThereIsADisplay) {
  EXPECT_TRUE(win32WindowCanStart());
}

// Run by windows.frontend.no_display, in a Wine that has no X server: no window can be made
// there, so the entry point must not choose one (it would end the receiver at once).
TEST(Win32FrontEndWithoutDisplay, NoWindowCanStart) {
  if (std::getenv("PELICOVE_TEST_NO_DISPLAY") == nullptr) GTEST_SKIP() << "a display is there";
  EXPECT_FALSE(win32WindowCanStart());
}

TEST_F(Win32WindowTest, AButtonClickRunsItsCommand) {
  open();
  SendMessageW(GetDlgItem(hwnd(), ui::kNewQRCode), BM_CLICK, 0, 0);
  SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(ui::kChooseAutoSaveFolder, BN_CLICKED), 0);
  pumpMessages();
  EXPECT_EQ(newSessions, 1);
  EXPECT_EQ(folderChoices, std::vector<bool>{true});
}

// Refreshes come from the receiver's threads; however many arrive before the window thread gets
// to them, they cost one paint.
TEST_F(Win32WindowTest, RefreshesFromAnotherThreadCostOnePaint) {
  open();
  ValidateRect(hwnd(), nullptr);
  pumpUntilQuiet();
  const int before = window->paintCount();
  std::thread([this] {
    for (int i = 0; i < 200; ++i) refresh(app().board);
  }).join();
  pumpMessages();
  EXPECT_EQ(window->paintCount() - before, 1);

  // The state a refresh brings is applied on the window thread: the critical overlay's buttons.
  {
    MutexLock lock(app().update.mu);
    app().update.updateAvailable = true;
    app().update.updateLevel = "critical";
  }
  std::thread([this] { refresh(app().board); }).join();
  pumpMessages();
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(hwnd(), ui::kCriticalExit)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd(), ui::kNewQRCode)));
}

bool refreshQueued(HWND w) {
  MSG msg{};
  return PeekMessageW(&msg, w, ui::kRefreshMessage, ui::kRefreshMessage, PM_NOREMOVE) != FALSE;
}

TEST_F(Win32WindowTest, NothingIsPostedOnceShutdownHasBegun) {
  open();
  pumpMessages();
  std::thread([this] { refresh(app().board); }).join();
  EXPECT_TRUE(refreshQueued(hwnd()));
  pumpMessages();
  closeStatusBoard(app().board);  // what shutting down does first
  std::thread([this] { refresh(app().board); }).join();
  EXPECT_FALSE(refreshQueued(hwnd()));
}

TEST_F(Win32WindowTest, PostsAfterTheWindowIsGoneDoNothing) {
  open();
  const std::function<void()> post = window->poster(ui::kRefreshMessage);
  window.reset();
  pumpMessages();
  post();
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, ui::kRefreshMessage, ui::kRefreshMessage, PM_NOREMOVE));
  MutexLock lock(app().board.mu);
  EXPECT_FALSE(app().board.onRefresh);  // the window took its hook with it
}

// The notice's hit area is in layout pixels; the pointer arrives in device pixels.
TEST_F(Win32WindowTest, PointerOverTheUpdateNoticeAtEachDpi) {
  open();
  {
    MutexLock lock(app().update.mu);
    app().update.updateAvailable = true;
    app().update.updateLevel = "normal";
  }
  struct Case {
    int dpi;
    int layoutX, layoutY;
    bool hover;
  };
  for (const Case c : {Case{96, 600, 40, true}, Case{144, 600, 40, true}, Case{144, 400, 26, false},
                       Case{192, 663, 56, true}, Case{192, 664, 56, false}}) {
    SCOPED_TRACE("dpi " + std::to_string(c.dpi) + " at " + std::to_string(c.layoutX) + "," +
                 std::to_string(c.layoutY));
    if (window->dpi() != c.dpi) {
      RECT suggested{100, 100, 100 + ui::toDevice(760, c.dpi), 100 + ui::toDevice(700, c.dpi)};
      SendMessageW(hwnd(), WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                   reinterpret_cast<LPARAM>(&suggested));
      RECT outer{};
      GetWindowRect(hwnd(), &outer);
      EXPECT_TRUE(sameRect(outer, suggested)) << rectText(outer);
      expectButtons(hwnd(), c.dpi, false);
    }
    // The device pixel that covers the layout pixel's middle.
    const int x = ui::toDevice(c.layoutX, c.dpi) + c.dpi / 96 / 2;
    const int y = ui::toDevice(c.layoutY, c.dpi) + c.dpi / 96 / 2;
    SendMessageW(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    EXPECT_EQ(window->logic().noticeHover(), c.hover);
    SendMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    SendMessageW(hwnd(), WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(window->logic().noticeHover());
  }
  EXPECT_EQ(updatePages, 3);  // one click for each case over the notice
}

TEST_F(Win32WindowTest, TheHandCursorShowsOverAVisibleNoticeOnly) {
  open();
  struct Case {
    bool noticeShown;
    POINT at;
    bool hand;
  };
  for (const Case c : {Case{true, {600, 40}, true}, Case{false, {600, 40}, false},
                       Case{true, {100, 300}, false}}) {
    SCOPED_TRACE(std::to_string(c.noticeShown) + " at " + std::to_string(c.at.x));
    {
      MutexLock lock(app().update.mu);
      app().update.updateAvailable = c.noticeShown;
      app().update.updateLevel = "normal";
    }
    POINT screen = c.at;
    ClientToScreen(hwnd(), &screen);
    // Wine moves the pointer through the X server, whose motion events come a moment later and
    // may still carry an earlier position: moved until it stays.
    bool there = false;
    for (int attempt = 0; attempt < 5 && !there; ++attempt) {
      ASSERT_TRUE(SetCursorPos(screen.x, screen.y));
      pumpUntilQuiet();
      POINT now{};
      there = GetCursorPos(&now) && now.x == screen.x && now.y == screen.y;
    }
    ASSERT_TRUE(there);
    const LRESULT handled = SendMessageW(hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd()),
                                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(handled == 1 && GetCursor() == LoadCursorW(nullptr, IDC_HAND), c.hand);
  }
}

// Posted from other threads: the critical update found, another start asking for the window.
TEST_F(Win32WindowTest, ThePresentationMessagesBringTheWindowBack) {
  open();
  {
    MutexLock lock(app().update.mu);
    app().update.updateAvailable = true;
    app().update.updateLevel = "critical";
  }
  for (UINT message : {ui::kPresentCriticalMessage, ui::kShowRequestMessage}) {
    SCOPED_TRACE(message);
    ShowWindow(hwnd(), SW_MINIMIZE);
    ShowWindow(hwnd(), SW_HIDE);
    std::thread([post = window->poster(message)] { post(); }).join();
    pumpMessages();
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    EXPECT_FALSE(IsIconic(hwnd()));
  }
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(hwnd(), ui::kCriticalUpdateNow)));
}

// A stop request ends the loop from the window thread: the window and its icon go, the loop
// ends, and destroying what is left posts no second quit.
TEST_F(Win32WindowTest, TheStopMessageEndsTheLoop) {
  open();
  const HWND w = hwnd();
  std::thread([post = window->poster(ui::kStopMessage)] { post(); }).join();
  EXPECT_EQ(ui::runMessageLoop(), 0);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(count(NIM_DELETE), 1);
  window.reset();
  EXPECT_FALSE(pumpMessages());
}

// Windows asks whether the session may end, then says whether it does: only an ending session
// ends the receiver, before the handler returns.
TEST_F(Win32WindowTest, AnEndingWindowsSessionEndsTheReceiverOnce) {
  open();
  EXPECT_EQ(SendMessageW(hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(endSessions, 0);
  struct Case {
    WPARAM ending;
    int endsAfter;
  } cases[] = {{FALSE, 0}, {TRUE, 1}};
  for (const auto& c : cases) {
    SendMessageW(hwnd(), WM_ENDSESSION, c.ending, ENDSESSION_LOGOFF);
    EXPECT_EQ(endSessions, c.endsAfter) << c.ending;
  }
}

}  // namespace
}  // namespace pelicove::testing
