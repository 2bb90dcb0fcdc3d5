#include "ui/win32/app_icons.h"

#include "ui/app_icon.h"

namespace pelicove::ui {

HICON loadEmbeddedAppIcon(HINSTANCE instance, int size) {
  if (instance == nullptr || size <= 0) return nullptr;
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
}

HICON loadAppIcon(const std::filesystem::path& dataDir) {
  // Rewritten at every start, so an older build's or a damaged file does not stay.
  if (auto file = writeAppIconFile(dataDir)) {
    HANDLE icon = LoadImageW(nullptr, file->c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE);
    if (icon != nullptr) return static_cast<HICON>(icon);
  }
  return LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace pelicove::ui
