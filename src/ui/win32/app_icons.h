// The program's icons for the Win32 window: the window class's images from the program's icon
// resource, and the notification-area icon from the data folder's "pelicove.ico". Both are kept
// for the life of the process.
#pragma once

#include <windows.h>

#include <filesystem>

namespace pelicove::ui {

// Icon resource 1 of instance at size × size pixels; 0 when it is missing or the arguments are 0.
HICON loadEmbeddedAppIcon(HINSTANCE instance, int size);
// "pelicove.ico" written anew into dataDir and loaded at 32 × 32, else the system's application
// icon.
HICON loadAppIcon(const std::filesystem::path& dataDir);

}  // namespace pelicove::ui
