// pelicove-appicon FILE: writes the ICO file of the Windows program's icon resource, every size
// of ui::kWindowIconSizes. Run it after changing the mark:
//   build/debug/tools/appicon/pelicove-appicon src/app/pelicove.ico
#include <iostream>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "ui/app_icon.h"

int main(int argc, char** argv) {
  using namespace pelicove;
  if (argc != 2) {
    std::cerr << "usage: pelicove-appicon FILE.ico\n";
    return 2;
  }
  const Bytes icon = ui::appIconFileOf(ui::kWindowIconSizes);
  if (icon.empty()) {
    std::cerr << "pelicove-appicon: the images could not be encoded\n";
    return 1;
  }
  if (Status st = platform::atomicWriteFile(pathFromUtf8(argv[1]), icon, 0644); !st) {
    std::cerr << "pelicove-appicon: " << st.error() << '\n';
    return 1;
  }
  return 0;
}
