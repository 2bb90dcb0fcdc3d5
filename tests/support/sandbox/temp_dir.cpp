/*
 * Creates a uniquely named folder for each object and deletes it on destruction, and offers small
 * helpers that read, write and inspect files. The overloads taking text convert it from UTF-8 and
 * forward to those taking a path, so the file handling itself exists once.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "base/utf8_path.h"

namespace pelicove::testing {

TempDir::TempDir() {
  // Every test's files lie under a folder whose name is not ASCII, so that any path that loses
  // its UTF-8 on the way to the system or back fails the test that uses it.
  const std::filesystem::path parent =
      std::filesystem::temp_directory_path() / std::filesystem::path(u8"pelicove-tëst-照片");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The name is 4 + 8 + 8 = 20 characters plus the terminator, which fits the 32 bytes.
    std::snprintf(name, sizeof name, "run-%08x%08x", seed(), seed());
    const std::filesystem::path candidate = parent / name;
    // This is false for a folder that already exists, so two processes that draw the same name
    // cannot share it: one creates it, the other tries again.
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
      path_ = candidate;
      return;
    }
  }
  // Nothing could run without its folder.
  std::fprintf(stderr, "no temporary folder under %s: %s\n",
               reinterpret_cast<const char*>(parent.u8string().c_str()), ec.message().c_str());
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file did not open, both iterators are already at the end and the string is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  // A bare name such as "a.txt" has an empty parent, for which there is no folder to make.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

unsigned modeOf(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777;
}

std::string readFile(const std::string& utf8Text) {
  return readFile(pathFromUtf8(utf8Text));
}

// A string literal converts equally well to std::string and to a path, so without this overload
// such a call would be ambiguous.
std::string readFile(const char* utf8Text) {
  return readFile(pathFromUtf8(utf8Text));
}

void writeFile(const std::string& utf8Text, std::string_view content) {
  writeFile(pathFromUtf8(utf8Text), content);
}

void writeFile(const char* utf8Text, std::string_view content) {
  writeFile(pathFromUtf8(utf8Text), content);
}

}  // namespace pelicove::testing
