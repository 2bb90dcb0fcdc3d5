// Holds a top-level window of the class named on the command line until the process is ended:
// the installer's test uses it to stand for a running receiver.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: hold-window CLASS\n", stderr);
    return 2;
  }
  const std::wstring className = argv[1];
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  if (RegisterClassW(&windowClass) == 0) {
    std::fprintf(stderr, "RegisterClass failed: %lu\n", GetLastError());
    return 1;
  }
  HWND window = CreateWindowExW(0, className.c_str(), L"Pelicove", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "CreateWindow failed: %lu\n", GetLastError());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
