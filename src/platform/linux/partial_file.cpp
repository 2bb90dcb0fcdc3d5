// Partial files and readers over POSIX descriptors.
#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

// Written back in windows of this size; one window is left in flight while the next fills.
constexpr off_t kWriteBackWindow = 8 << 20;
// A stream whose transfer was taken over may still be finishing one write to the file.
constexpr auto kLockWait = std::chrono::seconds(2);

bool lockExclusively(int fd) {
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class FdPartialFile final : public PartialFile {
 public:
  FdPartialFile(int fd, std::string path, off_t at, bool exclusive)
      : fd_(fd),
        path_(std::move(path)),
        end_(at),
        queued_(at),
        settled_(at),
        exclusive_(exclusive) {}
  ~FdPartialFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FdPartialFile(const FdPartialFile&) = delete;
  FdPartialFile& operator=(const FdPartialFile&) = delete;

  Status append(ByteView data, size_t& written) override {
    written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(osErrorText("write", path_, errno));
      if (n == 0) return fail(osErrorText("write", path_, EIO));
      written += static_cast<size_t>(n);
      end_ += n;
    }
    if (end_ - queued_ >= kWriteBackWindow) writeBack();
    return {};
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return fail(osErrorText("sync", path_, errno));
    return {};
  }

  bool exclusive() const override { return exclusive_; }

  Status close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0 || ::close(fd) != 0)
      return fail(osErrorText("close", path_, fd < 0 ? EBADF : errno));
    return {};
  }

 private:
  // Starts writing the newest window back and waits for the one before, so a large file never
  // piles up more than two windows of unwritten pages; those already on disk leave the cache.
  // Best effort: the flush at the end reports any failure.
  void writeBack() {
    (void)::sync_file_range(fd_, queued_, end_ - queued_, SYNC_FILE_RANGE_WRITE);
    if (queued_ > settled_) {
      (void)::sync_file_range(
          fd_, settled_, queued_ - settled_,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      (void)::posix_fadvise(fd_, settled_, queued_ - settled_, POSIX_FADV_DONTNEED);
    }
    settled_ = queued_;
    queued_ = end_;
  }

  int fd_;
  std::string path_;
  off_t end_;      // where the next append lands
  off_t queued_;   // written back from here on: asked for, not waited for
  off_t settled_;  // on disk before this
  bool exclusive_;
};

class FdReader final : public FileReader {
 public:
  FdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  Result<size_t> read(std::span<uint8_t> buf) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(osErrorText("read", path_, errno));
      return static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<PartialFile>> openPartialFile(const std::string& path, int64_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osErrorText("open", path, errno));
  const bool exclusive = lockExclusively(fd);
  auto file = std::make_unique<FdPartialFile>(fd, path, static_cast<off_t>(offset), exclusive);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return fail(osErrorText("seek", path, errno));
  return std::unique_ptr<PartialFile>(std::move(file));
}

Result<std::unique_ptr<PartialFile>> createNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osErrorText("open", path, errno));
  const bool exclusive = lockExclusively(fd);
  return std::unique_ptr<PartialFile>(std::make_unique<FdPartialFile>(fd, path, 0, exclusive));
}

Result<std::optional<int64_t>> fileLength(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::optional<int64_t>(st.st_size);
  if (errno == ENOENT) return std::optional<int64_t>();
  return fail(osErrorText("stat", path, errno));
}

Result<std::unique_ptr<FileReader>> openFileReader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osErrorText("open", path, errno));
  return std::unique_ptr<FileReader>(std::make_unique<FdReader>(fd, path));
}

}  // namespace pelicove::platform
