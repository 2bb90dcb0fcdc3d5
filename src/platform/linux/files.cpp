#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

std::string errnoText(const char* op, const fs::path& path, int err) {
  return osErrorText(op, path.string(), err);
}

std::string renameError(const fs::path& from, const fs::path& to, int err) {
  return osErrorText("rename", from.string() + " " + to.string(), err);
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

Result<std::optional<std::string>> readFileIfPresent(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errnoText("open", path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(errnoText("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Result<std::string> readFile(const fs::path& path) {
  auto text = readFileIfPresent(path);
  if (!text) return text.takeError();
  if (!*text) return fail(errnoText("open", path, ENOENT));
  return std::move(**text);
}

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

Status atomicWriteFile(const fs::path& path, ByteView data, unsigned mode) {
  // Two writers of one file (an old stream and the one that took its transfer over) must never
  // fill the same temporary file at once; writes of a path take turns. The temporary name stays
  // fixed, so one left by a crash is simply overwritten by the next write.
  static std::array<std::mutex, 64> turns;
  std::lock_guard turn(turns[std::hash<std::string>{}(path.string()) % turns.size()]);
  fs::path tmp = path;
  tmp += ".tmp";
  // The data reaches the disk before the rename, so a crash leaves the old or the new file.
  Status st = writeFileSynced(tmp, data, mode);
  if (st) st = renameReplace(tmp, path);
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Status renameReplace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
  syncParentDir(to);
  return {};
}

Status renameNoReplace(const fs::path& from, const fs::path& to) {
  // The new name is flushed before the caller removes anything else (the partial file of a
  // cross-drive copy): a crash never loses both.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    syncParentDir(to);
    return {};
  }
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fail(renameError(from, to, err));
  // The file system cannot rename without replacing; a hard link fails on an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
  syncParentDir(to);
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
    if (::mkdir(current.c_str(), mode) == 0) {
      // A file published into the new folder is only as durable as the folder's own entry.
      syncParentDir(current);
      continue;
    }
    int err = errno;
    if (err == EEXIST) {
      if (isDir(current)) continue;
      err = ENOTDIR;
    }
    return fail(errnoText("mkdir", current, err));
  }
  return {};
}

Status createNewFile(const fs::path& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(errnoText("create", path, errno));
  ::close(fd);  // nothing was written, so nothing can be lost
  return {};
}

Result<bool> entryExists(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(errnoText("lstat", path, errno));
}

Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(errnoText("remove", path, errno));
}

}  // namespace pelicove::platform
