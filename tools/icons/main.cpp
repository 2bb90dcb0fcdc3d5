// Writes the program's icon as the desktop's icon theme wants it, drawn by the program's own
// code: pelicove-icons DIR makes DIR/<n>x<n>/apps/pelicove.png for each size.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/utf8_path.h"
#include "platform/png.h"
#include "ui/app_icon.h"

namespace {

constexpr int kThemeSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelicove-icons DIR\n";
    return 2;
  }
  const std::filesystem::path root = pelicove::pathFromUtf8(argv[1]);
  for (const int size : kThemeSizes) {
    auto png = pelicove::platform::encodePng(pelicove::ui::drawAppIcon(size));
    if (!png) {
      std::cerr << "pelicove-icons: " << png.error() << '\n';
      return 1;
    }
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = root / name / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / "pelicove.png", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()),
              static_cast<std::streamsize>(png->size()));
    out.close();
    if (ec || !out) {
      std::cerr << "pelicove-icons: cannot write " << pelicove::utf8Path(dir) << '\n';
      return 1;
    }
  }
  return 0;
}
