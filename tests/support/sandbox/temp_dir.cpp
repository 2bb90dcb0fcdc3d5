#include "temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace pelicove::testing {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, taken when creating it finds nothing there.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto name = "pelicove-test-" + std::to_string(random()) + std::to_string(random());
    const auto candidate = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
  }
  if (path_.empty()) {
    std::perror("create temporary folder");
    std::abort();
  }
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelicove-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    // Nothing could run without its folder.
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

unsigned modeOf(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777;
}

}  // namespace pelicove::testing
