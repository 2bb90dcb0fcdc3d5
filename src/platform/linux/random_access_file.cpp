/*
 * Reads a file at arbitrary offsets through a descriptor that the object owns and closes. The size
 * is taken once, at opening, and is not used to bound reads; a read past the real end is found
 * when it happens.
 */
#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

class FdRandomAccessFile final : public RandomAccessFile {
 public:
  FdRandomAccessFile(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~FdRandomAccessFile() override { ::close(fd_); }
  FdRandomAccessFile(const FdRandomAccessFile&) = delete;
  FdRandomAccessFile& operator=(const FdRandomAccessFile&) = delete;

  uint64_t size() const override { return size_; }

  // Fills the whole buffer or fails; after a failure the buffer may be partly overwritten. pread
  // leaves the descriptor's position alone, so no read depends on an earlier one. An empty buffer
  // succeeds at any offset.
  Status readAt(uint64_t offset, std::span<uint8_t> buf) override {
    size_t done = 0;
    while (done < buf.size()) {
      const uint64_t at = offset + done;
      // The first test catches a sum that wrapped past 64 bits, the second an offset that would
      // turn negative as off_t. Both lie beyond any file, hence the end of file error.
      if (at < offset || at > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return fail("read " + path_ + ": end of file");
      const ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(osErrorText("read", path_, errno));
      if (n == 0) return fail("read " + path_ + ": end of file");
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  std::string path_;
  uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> openRandomAccessFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osErrorText("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
    const int err = errno;
    ::close(fd);
    return fail(osErrorText("stat", path, err));
  }
  return std::unique_ptr<RandomAccessFile>(
      std::make_unique<FdRandomAccessFile>(fd, path, static_cast<uint64_t>(st.st_size)));
}

}  // namespace pelicove::platform
