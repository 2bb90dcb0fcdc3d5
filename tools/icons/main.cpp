// The program's icon in the files that carry it, drawn by the program's own code:
//   pelicove-icons --theme DIR  DIR/<n>x<n>/apps/pelicove.png for each size of the desktop's icon
//                               theme (the Linux package makes them at build time)
//   pelicove-icons --ico FILE   the Windows program's icon resource, every size of
//                               ui::kWindowIconSizes; the cross build cannot run this tool, so
//                               after changing the mark run it on src/app/pelicove.ico and commit
#include <iostream>
#include <string>
#include <string_view>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/png.h"
#include "ui/app_icon.h"

namespace {

using namespace pelicove;

constexpr int kThemeSizes[] = {16, 24, 32, 48, 64, 128, 256};

int fail(std::string_view why) {
  std::cerr << "pelicove-icons: " << why << '\n';
  return 1;
}

int writeTheme(const std::filesystem::path& root) {
  for (const int size : kThemeSizes) {
    auto png = platform::encodePng(ui::drawAppIcon(size));
    if (!png) return fail(png.error());
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = root / name / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + utf8Path(dir) + ": " + ec.message());
    if (Status st = platform::atomicWriteFile(dir / "pelicove.png", *png, 0644); !st) {
      return fail(st.error());
    }
  }
  return 0;
}

int writeIco(const std::filesystem::path& file) {
  const Bytes icon = ui::appIconFileOf(ui::kWindowIconSizes);
  if (icon.empty()) return fail("the images could not be encoded");
  if (Status st = platform::atomicWriteFile(file, icon, 0644); !st) return fail(st.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view form = argc == 3 ? argv[1] : "";
  if (form == "--theme") return writeTheme(pathFromUtf8(argv[2]));
  if (form == "--ico") return writeIco(pathFromUtf8(argv[2]));
  std::cerr << "usage: pelicove-icons --theme DIR | --ico FILE\n";
  return 2;
}
