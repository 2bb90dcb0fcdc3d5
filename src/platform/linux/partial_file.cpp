// Partial files and readers over POSIX descriptors.
#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

class FdPartialFile final : public PartialFile {
 public:
  FdPartialFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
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
    }
    return {};
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return fail(osErrorText("sync", path_, errno));
    return {};
  }

  Status close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0 || ::close(fd) != 0)
      return fail(osErrorText("close", path_, fd < 0 ? EBADF : errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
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
  auto file = std::make_unique<FdPartialFile>(fd, path);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return fail(osErrorText("seek", path, errno));
  return std::unique_ptr<PartialFile>(std::move(file));
}

Result<std::unique_ptr<PartialFile>> createNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osErrorText("open", path, errno));
  return std::unique_ptr<PartialFile>(std::make_unique<FdPartialFile>(fd, path));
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
