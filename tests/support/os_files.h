// What the tests need to know of the system's files beyond what the seams say: the reasons the
// system gives, times and identities of files, and whether permission bits are kept at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelicove::testing {

// Windows keeps no permission bits; its files live in the user's own profile instead.
#ifdef _WIN32
inline constexpr bool kModesKept = false;
#else
inline constexpr bool kModesKept = true;
#endif

// The system's reason for a name that is not there ("no such file or directory"), and for a
// name whose folder is not there (the same text on Linux).
std::string missingFileText();
std::string missingFolderText();
// The reason for a new file whose name is taken ("file exists").
std::string existingFileText();

int64_t processID();

// A folder that exists but takes no new files, whoever asks: "/proc"; under Wine, the host's
// "/proc" as its Z: drive shows it.
std::string unwritableFolder();

// Sets the process's zone for one scope, as the TZ variable names it ("EST5", "PCT-3"). On
// Windows the variable is the C runtime's, which the local zone follows while it is set.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

struct FileTimes {
  int64_t modified = 0;            // Unix seconds
  std::optional<int64_t> created;  // where the system keeps a creation time of its own
};
FileTimes fileTimes(const std::filesystem::path& path);

// Equal for two names of one file, as a rename keeps it: device and inode, or volume and index.
std::string fileIdentity(const std::filesystem::path& path);

}  // namespace pelicove::testing
