/*
 * Appends to a file through one descriptor opened in append mode, so every write lands at the
 * file's current end. The length is counted in memory: it starts from the size found at opening
 * and follows appends and truncation. Appending does not force data to disk; that is the separate
 * sync step.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

class FdAppendFile final : public AppendFile {
 public:
  FdAppendFile(int fd, std::string path, int64_t length)
      : fd_(fd), path_(std::move(path)), length_(length) {}
  ~FdAppendFile() override { ::close(fd_); }
  FdAppendFile(const FdAppendFile&) = delete;
  FdAppendFile& operator=(const FdAppendFile&) = delete;

  Status append(ByteView data) override {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so EIO stands in for it.
        const int err = n < 0 ? errno : EIO;
        // Bytes written before the failure stay in the file and are counted: if 60 of 100 went
        // through, the length grows by 60. A caller that noted the earlier length can truncate
        // back to it.
        length_ += static_cast<int64_t>(done);
        return fail(osErrorText("write", path_, err));
      }
      done += static_cast<size_t>(n);
    }
    length_ += static_cast<int64_t>(done);
    return {};
  }

  Status syncData() override {
    if (::fdatasync(fd_) != 0) return fail(osErrorText("sync", path_, errno));
    return {};
  }

  Status truncate(int64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
      return fail(osErrorText("truncate", path_, errno));
    // Changed only on success. Append mode makes the next write start at the new end.
    length_ = length;
    return {};
  }

  int64_t length() const override { return length_; }

 private:
  int fd_;
  std::string path_;
  int64_t length_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> openAppendFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osErrorText("open", path.string(), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(osErrorText("stat", path.string(), err));
  }
  // Size 0 includes a file that O_CREAT has just made; one that already has data skips the folder
  // sync.
  if (st.st_size == 0) {
    // A journal whose name is lost in a crash loses the lines synced into it.
    const std::string dir = path.parent_path().empty() ? "." : path.parent_path().string();
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return std::unique_ptr<AppendFile>(std::make_unique<FdAppendFile>(fd, path.string(), st.st_size));
}

}  // namespace pelicove::platform
