// The user's user-dirs.dirs, as any program of the desktop may have written it: whatever it
// holds, the pictures folder is absolute, valid UTF-8 and free of NUL, or there is none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/utf8_path.h"
#include "runtime/user_dirs.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  const std::string_view text =
      size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
  auto folder = picturesDirFromUserDirs(text, "/home/ana");
  if (!folder) return 0;
  const std::string path = utf8Path(*folder);
  check(!path.empty() && path[0] == '/');
  check(validUTF8(path));
  check(path.find('\0') == std::string::npos);
  check(cleanPath(path) == path);
  return 0;
}
