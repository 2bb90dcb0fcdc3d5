// The folder dialog's standard output: whatever it prints is a folder path in UTF-8 that the
// dialog's own encoding gives back, nothing (cancelled) or a refusal the status line can show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/text.h"
#include "folders/save_folders.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  const std::string_view output =
      size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
  auto path = decodeFolderPickerOutput(output);
  if (!path) {
    check(path.error().starts_with("invalid folder picker response: ") ||
          path.error() == "folder picker returned invalid UTF-8");
    return 0;
  }
  if (path->empty()) {
    check(trimOutput(output).empty());
    return 0;
  }
  check(validUTF8(*path));
  const std::string encoded = base64Encode(asBytes(*path));
  auto again = decodeFolderPickerOutput(encoded);
  check(again && *again == *path);
  return 0;
}
