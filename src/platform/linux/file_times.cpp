/*
 * Sets a file's modification time to the nanosecond, taken either from a clock value or from
 * another file's status. Both routes end in one helper.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

// Linux files have no creation time to set; the modification time is what file managers sort by.
Status setModificationTime(const std::string& path, const timespec& when) {
  // The first slot is the access time, which UTIME_OMIT leaves as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return fail(osErrorText("set file time", path, errno));
  return {};
}

}  // namespace

Status setCaptureTime(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // Rounds down, not toward zero, because tv_nsec must lie in 0 to 999999999 even before 1970:
  // -0.5 s becomes -1 s plus 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  timespec t{};
  t.tv_sec = static_cast<time_t>(secs.count());
  t.tv_nsec = static_cast<long>((ns - secs).count());
  return setModificationTime(path, t);
}

Status copyCaptureTime(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return fail(osErrorText("stat", from, errno));
  return setModificationTime(to, st.st_mtim);
}

}  // namespace pelicove::platform
