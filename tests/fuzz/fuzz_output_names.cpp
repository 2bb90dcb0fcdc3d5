// Any name from the phone must end as one new element directly inside the save folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "sandbox.h"
#include "transfer/output_names.h"

namespace pelicove {
namespace {

// Members are initialised in declaration order, so box has to stay above folder, which calls it.
struct Target {
  std::unique_ptr<testing::Sandbox> box = testing::makeSandbox();
  std::filesystem::path folder = box->saveDir();
};

Target& target() {
  static Target t;
  return t;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// A name that added a level, such as "sub/x", gives a different parent path and fails. The
// backslash is looked for separately because POSIX paths treat it as an ordinary character.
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
    // The sandbox outlives each input, so reservations left by earlier names are dropped first.
    // The block releases reserveMu before any path is reserved.
    std::lock_guard lock(t.box->app->reservations.reserveMu);
    t.box->app->reservations.reservedOutputPaths.clear();
    t.box->app->reservations.takenNames.clear();
  }
  std::string first = reserveUniquePath(t.box->app->reservations, t.folder.string(), name);
  // Nothing is cleared between the two calls, so the same name must yield a second, different
  // path.
  std::string second = reserveUniquePath(t.box->app->reservations, t.folder.string(), name);
  checkInside(t.folder, first);
  checkInside(t.folder, second);
  check(first != second);
  return 0;
}
