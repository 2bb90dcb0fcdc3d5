/*
 * Moves a folder to a new name by rename, or copies it and compares each regular file with its
 * source. The rename refuses an existing target and tells apart the case of two file systems,
 * where only a copy can work. The copy walks the tree depth first and stops at the first failure.
 * It never removes the source, and what it has written by then stays at the target.
 */
#include "platform/folder_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 1 << 20;

// Owns one descriptor and closes it on every return path; a copy would close it twice. In a return
// statement the error text is built before the destructors run, so their close cannot disturb
// errno.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Best effort: a folder that cannot be opened or flushed is not reported.
void syncDir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

fs::path parentOf(const fs::path& path) {
  fs::path dir = path.parent_path();
  // A bare name such as "photos" has an empty parent, which open would reject.
  return dir.empty() ? fs::path(".") : dir;
}

std::string failure(const char* op, const fs::path& path, int err) {
  return osErrorText(op, path.string(), err);
}

// Up to n bytes, fewer only at the end of the file.
ssize_t readFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool writeFull(int fd, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

Status copyFile(const fs::path& from, const fs::path& to, mode_t mode) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return fail(failure("open", from, errno));
  // O_EXCL refuses a file that is already there. The descriptor is also readable because the
  // comparison below reads through it.
  Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
  if (out.get() < 0) return fail(failure("create", to, errno));
  std::vector<char> buf(kBlock);
  for (;;) {
    const ssize_t n = readFull(in.get(), buf.data(), buf.size());
    if (n < 0) return fail(failure("read", from, errno));
    if (n == 0) break;
    if (!writeFull(out.get(), buf.data(), static_cast<size_t>(n)))
      return fail(failure("write", to, errno));
  }
  // The umask may have narrowed the bits given to open.
  if (::fchmod(out.get(), mode & 07777) != 0) return fail(failure("chmod", to, errno));
  if (::fsync(out.get()) != 0) return fail(failure("fsync", to, errno));
  // Read back what is now on the disk against the source.
  if (::lseek(in.get(), 0, SEEK_SET) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0)
    return fail(failure("seek", to, errno));
  std::vector<char> back(kBlock);
  for (;;) {
    const ssize_t a = readFull(in.get(), buf.data(), buf.size());
    const ssize_t b = readFull(out.get(), back.data(), back.size());
    if (a < 0) return fail(failure("read", from, errno));
    if (b < 0) return fail(failure("read", to, errno));
    // Both reads fill whole blocks, so equal files stay in step: 2.5 MiB compares as 1, 1 and 0.5
    // MiB, then 0 and 0 end the loop. A length difference shows as a != b before memcmp runs.
    if (a != b || std::memcmp(buf.data(), back.data(), static_cast<size_t>(a)) != 0)
      return fail("copy of " + from.string() + " differs from it");
    if (a == 0) return {};
  }
}

Status copyTree(const fs::path& from, const fs::path& to, mode_t mode) {
  // Fails if the target exists, so a copy never merges into another folder. Only the owner can
  // enter it until the final chmod.
  if (::mkdir(to.c_str(), 0700) != 0) return fail(failure("mkdir", to, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
  if (!dir) return fail(failure("open", from, errno));
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(failure("read", from, errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path src = from / name;
    const fs::path dst = to / name;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is recreated as a link, not descended
    // into.
    if (::lstat(src.c_str(), &st) != 0) return fail(failure("lstat", src, errno));
    Status st2;
    if (S_ISDIR(st.st_mode)) {
      st2 = copyTree(src, dst, st.st_mode);
    } else if (S_ISREG(st.st_mode)) {
      st2 = copyFile(src, dst, st.st_mode);
    } else if (S_ISLNK(st.st_mode)) {
      // The extra byte detects a link that grew since lstat: for a size of 10 the buffer holds 11,
      // so n = 10 is complete while n = 11 may be cut short and fails.
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size())
        return fail(failure("readlink", src, n < 0 ? errno : ENAMETOOLONG));
      target.resize(static_cast<size_t>(n));
      if (::symlink(target.c_str(), dst.c_str()) != 0) return fail(failure("symlink", dst, errno));
    }
    if (!st2) return st2;
  }
  // Its own bits last, so a folder without write permission still takes its entries.
  if (::chmod(to.c_str(), mode & 07777) != 0) return fail(failure("chmod", to, errno));
  syncDir(to);
  return {};
}

}  // namespace

FolderRename renameFolderNoReplace(const fs::path& from, const fs::path& to) {
  FolderRename r;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // The file system cannot rename without replacing: look first. A replaced empty folder
      // would lose nothing.
      struct stat st {};
      if (::lstat(to.c_str(), &st) == 0) {
        err = EEXIST;
      } else if (::rename(from.c_str(), to.c_str()) == 0) {
        err = 0;
      } else {
        err = errno;
      }
    }
    if (err != 0) {
      // Nothing has moved in this case; the flag lets the caller choose a copy instead.
      r.crossDevice = err == EXDEV;
      r.problem = osErrorText("rename", from.string() + " " + to.string(), err);
      return r;
    }
  }
  // A rename changes the entries of two folders, so both parents are flushed, the new name first.
  syncDir(parentOf(to));
  syncDir(parentOf(from));
  r.moved = true;
  return r;
}

Status copyFolderVerified(const fs::path& from, const fs::path& to) {
  struct stat st {};
  // stat follows a link given as the source itself, unlike the links found inside the tree.
  if (::stat(from.c_str(), &st) != 0) return fail(failure("stat", from, errno));
  if (!S_ISDIR(st.st_mode)) return fail(failure("open", from, ENOTDIR));
  if (auto copied = copyTree(from, to, st.st_mode); !copied) return copied;
  // copyTree flushed the new folder's contents; its own name is an entry in the parent.
  syncDir(parentOf(to));
  return {};
}

}  // namespace pelicove::platform
