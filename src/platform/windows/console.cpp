#include "platform/console.h"

#include <windows.h>
// After windows.h:
#include <io.h>

#include <cstdio>
#include <iostream>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

// Set, and of a kind the system knows: a console handle of a console this process is not
// attached to is not, and neither is a closed one.
bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Points the C stream, its descriptor and the process's standard handle (which the log's
// fallback writes through) at the console device.
void reopen(FILE* stream, int descriptor, DWORD which, const wchar_t* device, const wchar_t* mode) {
  if (_wfreopen(device, mode, stream) == nullptr) return;
  // The descriptors below this one are taken, so the reopened stream lands on it; should it not,
  // the descriptor still leads to the console.
  if (_fileno(stream) != descriptor) (void)_dup2(_fileno(stream), descriptor);
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
}

}  // namespace

bool startsWithoutConsole() {
  return true;
}

void useParentConsole() {
  const bool in = usable(STD_INPUT_HANDLE);
  const bool out = usable(STD_OUTPUT_HANDLE);
  const bool err = usable(STD_ERROR_HANDLE);
  if (in && out && err) return;
  // Fails when there is no parent console, or when this process has one already.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // In descriptor order: each reopened stream takes the lowest free descriptor, its own.
  if (!in) reopen(stdin, 0, STD_INPUT_HANDLE, L"CONIN$", L"r");
  if (!out) reopen(stdout, 1, STD_OUTPUT_HANDLE, L"CONOUT$", L"w");
  if (!err) reopen(stderr, 2, STD_ERROR_HANDLE, L"CONOUT$", L"w");
  // A write before the attach may have marked the C++ streams failed.
  std::cin.clear();
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

void showText(std::string_view title, std::string_view text) {
  useParentConsole();
  if (usable(STD_OUTPUT_HANDLE)) {
    std::cout << text << std::flush;
    return;
  }
  // Started from a shortcut or the Run box: nothing would show the text but a window.
  MessageBoxW(nullptr, win::wideOf(text).c_str(), win::wideOf(title).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

}  // namespace pelicove::platform
