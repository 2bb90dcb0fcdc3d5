// The program's icons, drawn by the program itself: the window's images and the "pelicove.ico"
// file the notification-area icon is loaded from.
#pragma once

#include <array>
#include <filesystem>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/png.h"

namespace pelicove::ui {

// The window's icon images and the images of the ICO file, square, in pixels.
inline constexpr std::array<int, 9> kWindowIconSizes{16, 20, 24, 32, 40, 48, 64, 128, 256};
inline constexpr std::array<int, 7> kIconFileSizes{16, 20, 24, 32, 48, 64, 128};
inline constexpr char kIconFileName[] = "pelicove.ico";

// The mark at size × size pixels (RGBA, straight alpha); sizes 1 … 256.
platform::RgbaPixels drawAppIcon(int size);
// An ICO file of the mark at the given sizes, in that order, 32 bits per pixel, each stored as
// PNG; empty when an image cannot be encoded.
Bytes appIconFileOf(std::span<const int> sizes);
// The ICO file of the kIconFileSizes images.
Bytes appIconFile();
// Writes appIconFile() to dataDir/"pelicove.ico" (permission 0600, replacing any earlier file).
Result<std::filesystem::path> writeAppIconFile(const std::filesystem::path& dataDir);

}  // namespace pelicove::ui
