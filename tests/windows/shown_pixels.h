// A window's client area as it is on the display, buttons and other children included: copied
// from the window's surface, since Wine's PrintWindow leaves the children out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace pelicove::testing {

struct ShownPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // blue, green, red, unused per pixel, rows top to bottom
};

// Empty when the window has no client area or its pixels cannot be copied.
inline ShownPixels shownClientArea(HWND window) {
  ShownPixels p;
  RECT client{};
  if (!GetClientRect(window, &client) || client.right < 1 || client.bottom < 1) return p;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    HDC shown = GetDC(window);
    const BOOL copied = BitBlt(memory, 0, 0, client.right, client.bottom, shown, 0, 0, SRCCOPY);
    ReleaseDC(window, shown);
    GdiFlush();
    if (copied) {
      p.width = client.right;
      p.height = client.bottom;
      const auto* b = static_cast<const uint8_t*>(bits);
      p.bgra.assign(b, b + static_cast<size_t>(p.width) * p.height * 4);
    }
    SelectObject(memory, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  return p;
}

}  // namespace pelicove::testing
