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
#include "shown_pixels.h"

namespace {

using namespace pelicove;

// The client area as it is on screen, as PNG pixels.
Result<platform::RgbaPixels> captureClient(HWND window) {
  const testing::ShownPixels shown = testing::shownClientArea(window);
  if (shown.bgra.empty()) return fail("could not copy the window's pixels");
  platform::RgbaPixels image{shown.width, shown.height, Bytes(shown.bgra.size())};
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = shown.bgra[i + 2];
    image.pixels[i + 1] = shown.bgra[i + 1];
    image.pixels[i + 2] = shown.bgra[i];
    image.pixels[i + 3] = 255;
  }
  return image;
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
