#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

// Error texts are lower case, as in "open x: no such file or directory".
std::string reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string errnoText(const char* op, const fs::path& path, int err) {
  return std::string(op) + " " + path.string() + ": " + reason(err);
}

std::string renameError(const fs::path& from, const fs::path& to, int err) {
  return "rename " + from.string() + " " + to.string() + ": " + reason(err);
}

bool isDir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a rename durable. Failures are not reported: the rename itself has already happened and
// some file systems refuse to flush folders.
void syncParentDir(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status writeFileSynced(const fs::path& path, ByteView data, unsigned mode) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoText("open", path, errno));
  auto failClose = [&](const char* op) {
    int err = errno;
    ::close(fd);
    return fail(errnoText(op, path, err));
  };
  // The umask may have narrowed the bits; a file that existed keeps its own until told.
  if (::fchmod(fd, mode) != 0) return failClose("chmod");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failClose("write");
    if (n == 0) {
      errno = EIO;
      return failClose("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failClose("sync");
  if (::close(fd) != 0) return fail(errnoText("close", path, errno));
  return {};
}

Status renameReplace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
  syncParentDir(to);
  return {};
}

Status renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fail(renameError(from, to, err));
  // The file system cannot rename without replacing; a hard link fails on an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return fail(renameError(from, to, err));
  }
  return {};
}

Status makeDirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return fail(errnoText("mkdir", dir, ENOENT));
  if (isDir(dir)) return {};
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part.empty()) continue;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      if (isDir(current)) continue;
      err = ENOTDIR;
    }
    return fail(errnoText("mkdir", current, err));
  }
  return {};
}

}  // namespace pelicove::platform
