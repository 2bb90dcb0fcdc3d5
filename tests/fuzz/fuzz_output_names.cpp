// Any name from the phone must end as one new element directly inside the save folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "platform/data_protection.h"
#include "receive/output_names.h"

namespace pelicove {
namespace {

struct Target {
  std::filesystem::path folder;
  std::unique_ptr<App> app;
};

Target& target() {
  static Target* t = [] {
    auto root = std::filesystem::temp_directory_path() / "pelicove-fuzz-output-names";
    auto* made = new Target;
    made->folder = root / "save";
    std::filesystem::create_directories(made->folder);
    auto key = platform::x25519FromScalar(Bytes(32, 0x42));
    made->app = std::make_unique<App>(Config{}, root, *key,
                                      platform::userKeyDataProtection(root / "secret.key"));
    return made;
  }();
  return *t;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkInside(const std::filesystem::path& folder, const std::string& reserved) {
  std::filesystem::path p(reserved);
  check(p.parent_path() == folder);
  std::string leaf = p.filename().string();
  check(!leaf.empty() && leaf != "." && leaf != "..");
  check(leaf.find('/') == std::string::npos && leaf.find('\\') == std::string::npos);
}

}  // namespace
}  // namespace pelicove

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  Target& t = target();
  std::string raw =
      size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
  std::string name = sanitizeName(raw);
  check(!name.empty());
  {
    std::lock_guard lock(t.app->reservations.reserveMu);
    t.app->reservations.reservedOutputPaths.clear();
  }
  std::string first = reserveUniquePath(t.app->reservations, t.folder.string(), name);
  std::string second = reserveUniquePath(t.app->reservations, t.folder.string(), name);
  checkInside(t.folder, first);
  checkInside(t.folder, second);
  check(first != second);
  return 0;
}
