// A fresh folder under the system's temporary folder, removed with everything in it, and the
// file helpers the tests share. Free of GoogleTest, so fuzz targets and benchmarks use it too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelicove::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// The same for a path held as UTF-8 text, as the core holds paths; on Windows a path made
// straight from such text would read it as the ANSI code page.
std::string readFile(const std::string& utf8Text);
std::string readFile(const char* utf8Text);
// Replaces the file, making its folder first.
void writeFile(const std::filesystem::path& path, std::string_view content);
void writeFile(const std::string& utf8Text, std::string_view content);
void writeFile(const char* utf8Text, std::string_view content);
// The permission bits with the set-id and sticky bits.
unsigned modeOf(const std::filesystem::path& path);

}  // namespace pelicove::testing
