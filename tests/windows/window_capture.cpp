// window-capture CLASS OUT.png [SECONDS]: waits up to SECONDS (default 30) for a visible window
// of the class CLASS, then saves its client area as it is on screen, buttons included, as PNG.
// The demo uses it to show the Windows receiver's window.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "platform/files.h"
#include "platform/png.h"

namespace {

using namespace pelicove;

// The client area through the window's own device context: what is on screen, not a repaint.
Result<platform::RgbaPixels> captureClient(HWND window) {
  RECT client{};
  if (!GetClientRect(window, &client) || client.right < 1 || client.bottom < 1)
    return fail("the window has no client area");
  const int width = client.right;
  const int height = client.bottom;
  HDC screen = GetDC(window);
  if (screen == nullptr) return fail("no device context for the window");
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  Result<platform::RgbaPixels> out = fail("could not copy the window's pixels");
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY)) {
      GdiFlush();
      platform::RgbaPixels image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
      const auto* bgra = static_cast<const uint8_t*>(bits);
      for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = bgra[i + 2];
        image.pixels[i + 1] = bgra[i + 1];
        image.pixels[i + 2] = bgra[i];
        image.pixels[i + 3] = 255;
      }
      out = std::move(image);
    }
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(window, screen);
  return out;
}

}  // namespace

int main() {
  // Wide arguments: the class and the path may be any text.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: window-capture CLASS OUT.png [SECONDS]\n");
    return 2;
  }
  const int seconds = argc == 4 ? std::max(1, _wtoi(argv[3])) : 30;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  HWND window = nullptr;
  while ((window = FindWindowW(argv[1], nullptr)) == nullptr || !IsWindowVisible(window)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "window-capture: no visible window of that class\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto image = captureClient(window);
  if (!image) {
    std::fprintf(stderr, "window-capture: %s\n", image.error().c_str());
    return 1;
  }
  auto png = platform::encodePng(*image);
  if (!png) {
    std::fprintf(stderr, "window-capture: %s\n", png.error().c_str());
    return 1;
  }
  if (auto st = platform::atomicWriteFile(std::filesystem::path(argv[2]), *png, 0644); !st) {
    std::fprintf(stderr, "window-capture: %s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
