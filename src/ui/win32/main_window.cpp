/*
 * Gives WindowLogic a real Win32 window: messages arrive in wndProc, go to the MainWindow stored
 * with the window, and handle() passes them to the logic. The logic acts back through the port
 * methods at the end, which show, hide, repaint or destroy the window. Painting runs through
 * paintInto(), whether for the screen, another context or render(). Other threads never touch the
 * window directly; their callbacks go through WindowPosts, which turns them into posted messages
 * until it is closed. Destroying the window closes the posts and, unless the destructor is doing
 * it, lets the message loop end.
 */
#include "ui/win32/main_window.h"

#include <windowsx.h>

#include <cstring>
#include <utility>

#include "platform/windows/wide.h"
#include "ui/controls.h"
#include "ui/paint.h"
#include "ui/win32/dpi_scale.h"
#include "ui/win32/gdi_canvas.h"

namespace pelicove::ui {
namespace {

int windowDpi(HWND window) {
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : kLayoutDpi;
}

// The class is registered once per process, with the icons of the first window.
bool registerWindowClass(HINSTANCE instance, WNDPROC proc, const Win32WindowOptions& options) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush may be given as a system colour's number plus 1, so that colour 0 is not
  // mistaken for no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kWindowClassName;
  // Missing icons fall back: the large one to the notification-area icon, the small one to the
  // large one and then to the notification-area icon.
  wc.hIcon = options.largeIcon != nullptr ? options.largeIcon : options.trayIcon;
  wc.hIconSm = options.smallIcon != nullptr   ? options.smallIcon
               : options.largeIcon != nullptr ? options.largeIcon
                                              : options.trayIcon;
  if (RegisterClassExW(&wc) != 0) return true;
  // A second window in the same process finds the class already there, which counts as success.
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The system's font for text in dialogs and controls at the DPI; the stock GUI font when the
// system cannot tell.
HFONT makeButtonFont(int dpi, bool& owned) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0,
                                 static_cast<UINT>(dpi)) != FALSE) {
    metrics.lfMessageFont.lfWeight = FW_NORMAL;  // never the bold system font
    if (HFONT font = CreateFontIndirectW(&metrics.lfMessageFont)) {
      // owned tells the caller whether to delete the font: one made here must be deleted, the
      // stock font below must not.
      owned = true;
      return font;
    }
  }
  owned = false;
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace

// Until this call, and again after close(), post() drops its message.
void WindowPosts::open(HWND window) {
  MutexLock lock(mu_);
  window_ = window;
}

// The lock is held while posting, so close() waits for a post under way, and no later one can use
// the old handle, which Windows may give to another window. PostMessageW only queues the message,
// so holding the lock does not wait for the window's thread.
void WindowPosts::post(UINT message) {
  MutexLock lock(mu_);
  if (window_ != nullptr) PostMessageW(window_, message, 0, 0);
}

void WindowPosts::close() {
  MutexLock lock(mu_);
  window_ = nullptr;
}

// options is moved from, so logic_ and tray_ read options_, which must therefore be declared
// before them. The logic receives this object as its port while it is still being built.
MainWindow::MainWindow(HINSTANCE instance, App* app, Win32WindowOptions options)
    : instance_(instance),
      app_(app),
      options_(std::move(options)),
      logic_(app, *this, options_.actions),
      tray_(options_.notifyIcon) {
  // On failure no window exists; the methods that need one test hwnd_ first.
  if (!registerWindowClass(instance_, &MainWindow::wndProc, options_)) return;
  const std::wstring title = platform::win::wideOf(kWindowTitle);
  // Created at the layout's size; moved to the monitor's DPI below once the window knows it.
  hwnd_ =
      CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, kWindowLeft,
                      kWindowTop, kWindowWidth, kWindowHeight, nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) return;
  dpi_ = windowDpi(hwnd_);
  if (dpi_ != kLayoutDpi) {
    // At 144 DPI the window becomes 1.5 times the layout's size, with its position kept.
    SetWindowPos(hwnd_, nullptr, 0, 0, toDevice(kWindowWidth, dpi_), toDevice(kWindowHeight, dpi_),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Opened only once the window exists, so a posted message has somewhere to go.
  posts_->open(hwnd_);
  createButtons();
}

// DestroyWindow runs the WM_DESTROY handling before it returns. With quitOnDestroy_ off,
// quitEventLoop() posts no WM_QUIT, which would otherwise stay in the thread's queue and end a
// later loop. The font goes last, when the buttons using it are gone.
MainWindow::~MainWindow() {
  posts_->close();
  if (hwnd_ != nullptr) {
    quitOnDestroy_ = false;
    DestroyWindow(hwnd_);
  }
  if (ownsButtonFont_) DeleteObject(buttonFont_);
}

void MainWindow::attachToApp() {
  logic_.attach(poster(kRefreshMessage), poster(kPresentCriticalMessage),
                poster(kShowRequestMessage));
}

// The callback holds posts_ and not this, so one that runs after the window has closed finds the
// posts closed and does nothing.
std::function<void()> MainWindow::poster(UINT message) {
  return [posts = posts_, message] { posts->post(message); };
}

void MainWindow::show() {
  if (hwnd_ == nullptr) return;
  ShowWindow(hwnd_, SW_SHOW);
  // Paints at once instead of waiting for the message loop to reach WM_PAINT.
  UpdateWindow(hwnd_);
}

// Buttons are made with no position or size, which placeButtons() then gives them. For a child
// window the menu argument is its id: GetDlgItem finds the button by it, and WM_COMMAND brings it
// back in the low word.
void MainWindow::createButtons() {
  for (const ControlDef& control : controlTable()) {
    const std::wstring text = platform::win::wideOf(control.text);
    HWND b = CreateWindowExW(
        0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
        hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance_, nullptr);
    // A button that could not be made is never shown; the others find it missing by its id.
    if (b != nullptr && !control.shownAtCreation) ShowWindow(b, SW_HIDE);
  }
  placeButtons();
}

// Used at creation and after each DPI change. The old font is noted before makeButtonFont()
// overwrites both members, and deleted only after the buttons have the new one, because WM_SETFONT
// does not copy the font. A stock font is left alone.
void MainWindow::placeButtons() {
  HFONT old = ownsButtonFont_ ? buttonFont_ : nullptr;
  buttonFont_ = makeButtonFont(dpi_, ownsButtonFont_);
  for (const ControlDef& control : controlTable()) {
    HWND b = GetDlgItem(hwnd_, control.id);
    if (b == nullptr) continue;
    const int left = toDevice(control.left, dpi_);
    const int top = toDevice(control.top, dpi_);
    // Width and height are differences of scaled edges. At 120 DPI a button from 10 to 20 runs
    // from 13 to 25 and is 12 wide; scaling its width of 10 alone would give 13 and overlap a
    // neighbour at 20.
    MoveWindow(b, left, top, toDevice(control.left + control.width, dpi_) - left,
               toDevice(control.top + control.height, dpi_) - top, TRUE);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), TRUE);
  }
  if (old != nullptr) DeleteObject(old);
}

LRESULT CALLBACK MainWindow::wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the this pointer given to CreateWindowExW. hwnd_ is set here because more
  // messages arrive before CreateWindowExW returns, and handle() needs it for them.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages before WM_NCCREATE, or after WM_DESTROY has cleared the link, have no object to go to
  // and get the default handling.
  if (self == nullptr || self->hwnd_ != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->handle(message, wParam, lParam);
}

// The macros keep the sign, so points left of or above the client area stay negative: at 144 DPI,
// device -1 becomes layout -1 and not 0, because toLayout() rounds down.
POINT MainWindow::layoutPoint(LPARAM lParam) const {
  return POINT{toLayout(GET_X_LPARAM(lParam), dpi_), toLayout(GET_Y_LPARAM(lParam), dpi_)};
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // Removes the icon, stops the record's posts and ends the loop (quitEventLoop).
      posts_->close();
      // The posts are closed by now, and hwnd_ is still set so that the logic can use the window
      // while tidying up. The link is cleared afterwards, which sends the remaining messages, such
      // as WM_NCDESTROY, to the default handling.
      logic_.onDestroy();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return 0;
    case WM_PAINT:
      onPaint();
      return 0;
    case WM_CLOSE:
      // Not passed on to DefWindowProcW, which would destroy the window; the logic decides what
      // closing means.
      logic_.onClose();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole client area
    case WM_PRINTCLIENT: {
      // Asked to draw into another context (PrintWindow, window animations): the same paint.
      RECT client{};
      GetClientRect(hwnd_, &client);
      if (client.right > 0 && client.bottom > 0) {
        paintInto(reinterpret_cast<HDC>(wParam), client.right, client.bottom);
      }
      return 0;
    }
    case WM_SETCURSOR: {
      POINT p{};
      if (GetCursorPos(&p) && ScreenToClient(hwnd_, &p) &&
          logic_.handCursorAt(toLayout(p.x, dpi_), toLayout(p.y, dpi_))) {
        if (HCURSOR hand = LoadCursorW(nullptr, IDC_HAND)) {
          SetCursor(hand);
          // A nonzero answer stops further cursor handling. In the other cases the default
          // handling sets the class's arrow or the border's resize cursors.
          return 1;
        }
      }
      break;
    }
    case WM_COMMAND:
      logic_.onCommand(LOWORD(wParam));
      return 0;
    case WM_MOUSEMOVE: {
      const POINT p = layoutPoint(lParam);
      logic_.onMouseMove(p.x, p.y);
      // Windows reports the pointer's leaving once per request, so the request is renewed with
      // each move.
      trackMouseLeave();
      return 0;
    }
    case WM_LBUTTONUP: {
      const POINT p = layoutPoint(lParam);
      logic_.onLeftButtonUp(p.x, p.y);
      return 0;
    }
    case WM_MOUSELEAVE:
      logic_.onMouseLeave();
      return 0;
    case WM_DPICHANGED:
      onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case kRefreshMessage:
      logic_.onRefresh();
      return 0;
    case kTrayMessage:
      logic_.onTrayEvent(trayEventOf(lParam));
      return 0;
    case kPresentCriticalMessage:
      logic_.onPresentCritical();
      return 0;
    case kShowRequestMessage:
      logic_.onShowRequest();
      return 0;
    case kStopMessage:
      destroyWindow();
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing to ask: what has arrived is on disk, and a cut transfer resumes.
      return TRUE;
    case WM_ENDSESSION:
      // wParam is FALSE when the session is not ending after all. The process may be ended as soon
      // as this message returns, so the work has to be done within the call.
      if (wParam != FALSE && options_.endSession) options_.endSession();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void MainWindow::trackMouseLeave() {
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof(track);
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = hwnd_;
  track.dwHoverTime = 0;
  TrackMouseEvent(&track);
}

// The new DPI is stored first, because resizing can already bring messages that use it. The
// suggested rectangle is in device pixels and is used as it is.
void MainWindow::onDpiChanged(int dpi, const RECT& suggested) {
  dpi_ = dpi > 0 ? dpi : kLayoutDpi;
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  placeButtons();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void MainWindow::paintInto(HDC dc, int width, int height) const {
  GdiCanvas canvas(dc, dpi_);
  // Rounded up so that the layout reaches the last device pixel: 1000 pixels at 144 DPI give 667
  // layout pixels, where 666 would end at 999.
  const int w = layoutCovering(width, dpi_);
  const int h = layoutCovering(height, dpi_);
  if (app_ != nullptr) {
    paint(*app_, logic_.noticeHover(), canvas, w, h);
  } else {
    paintWindow(canvas, w, h, PaintState{});
  }
}

// BeginPaint marks the window as painted, so even an empty client area has to go through it and
// EndPaint, or WM_PAINT would keep coming.
void MainWindow::onPaint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd_, &ps);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width >= 1 && height >= 1) {
    // Drawn off screen and copied in one step, so the window never shows a half-drawn frame.
    if (HDC memory = CreateCompatibleDC(dc)) {
      // Made to match the window's context: a new memory context holds a monochrome bitmap, and
      // one made to match that would lose the colours.
      if (HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height)) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        paintInto(memory, width, height);
        BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a context, so the earlier one goes
        // back first.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        ++paints_;
      }
      DeleteDC(memory);
    }
  }
  EndPaint(hwnd_, &ps);
}

// Paints the present state into memory and returns its pixels, top row first, 4 bytes each.
// Without a window or a client area the pixels stay empty, as they do when GDI cannot supply the
// bitmap.
ClientPixels MainWindow::render() const {
  ClientPixels out;
  if (hwnd_ == nullptr) return out;
  RECT client{};
  GetClientRect(hwnd_, &client);
  out.width = client.right - client.left;
  out.height = client.bottom - client.top;
  if (out.width < 1 || out.height < 1) return out;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = out.width;
  info.bmiHeader.biHeight = -out.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(hwnd_);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr && bits != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    paintInto(memory, out.width, out.height);
    // GDI may still hold drawing calls in a batch; they must be finished before the bits are read
    // directly.
    GdiFlush();
    const auto* p = static_cast<const uint8_t*>(bits);
    // Copied out now, because deleting the bitmap frees the memory behind bits.
    out.bgra.assign(p, p + static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
    SelectObject(memory, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(hwnd_, screen);
  return out;
}

void MainWindow::setControlVisible(int id, bool visible) {
  if (hwnd_ == nullptr) return;
  if (HWND b = GetDlgItem(hwnd_, id)) ShowWindow(b, visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::invalidate() {
  // Invalidations merge until the thread's queue is empty, then make one WM_PAINT.
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

void MainWindow::hideWindow() {
  if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
}

void MainWindow::minimiseWindow() {
  if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_MINIMIZE);
}

void MainWindow::restoreWindow() {
  if (hwnd_ == nullptr) return;
  ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
}

bool MainWindow::trayAvailable() {
  // A hidden window without its icon could never be brought back.
  return tray_.added();
}

bool MainWindow::addTrayIcon(const std::u16string& tooltip) {
  return tray_.add(hwnd_, options_.trayIcon, tooltip);
}

void MainWindow::deleteTrayIcon() {
  tray_.remove();
}

int MainWindow::trackTrayMenu(std::span<const TrayMenuItem> items) {
  if (hwnd_ == nullptr) return 0;
  return showTrayMenu(hwnd_, items, options_.chooseFromMenu);
}

// WM_DESTROY is handled inside DestroyWindow and sets hwnd_ to null, so a second call does
// nothing.
void MainWindow::destroyWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void MainWindow::quitEventLoop() {
  if (quitOnDestroy_) PostQuitMessage(0);
}

// Serves all windows of the calling thread. GetMessageW gives 0 for WM_QUIT, whose code is
// returned (0 from quitEventLoop()), and a negative value on an error, which must be tested
// separately because it is nonzero too.
int runMessageLoop() {
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got < 0) return -1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace pelicove::ui
