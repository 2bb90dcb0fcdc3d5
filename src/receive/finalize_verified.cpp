#include "receive/finalize_verified.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/codec.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "receive/os_error.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBuffer = 1'048'576;

Status writeAll(int fd, const uint8_t* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osErrorText("write", path, errno));
    if (n == 0) return fail(osErrorText("write", path, EIO));
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Closes what is still open and removes the temporary file unless it was published.
struct CopyCleanup {
  int srcFd = -1;
  int tmpFd = -1;
  std::string tmpPath;
  bool published = false;
  ~CopyCleanup() {
    if (srcFd >= 0) ::close(srcFd);
    if (tmpFd >= 0) ::close(tmpFd);
    if (!tmpPath.empty() && !published) ::unlink(tmpPath.c_str());
  }
};

Result<std::string> randomDecimal() {
  uint64_t n = 0;
  std::array<uint8_t, 8> raw{};
  if (auto st = platform::randomFill(raw); !st) return st.takeError();
  for (uint8_t b : raw) n = (n << 8) | b;
  return std::to_string(n);
}

}  // namespace

Status copyVerifiedFile(const std::string& src, const std::string& dst,
                        const std::string& expected) {
  const fs::path dir = fs::path(dst).parent_path();
  if (auto st = platform::makeDirs(dir.empty() ? fs::path(".") : dir, 0755); !st)
    return fail("create destination folder: " + st.error());

  struct stat existing {};
  if (::lstat(dst.c_str(), &existing) == 0) return fail("destination file already exists");
  if (errno != ENOENT) return fail("check destination: " + osErrorText("lstat", dst, errno));

  CopyCleanup c;
  c.srcFd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (c.srcFd < 0) return fail("open verified source: " + osErrorText("open", src, errno));

  auto suffix = randomDecimal();
  if (!suffix) return fail("create destination temp file: " + suffix.error());
  const std::string tmp = (dir / (std::string(kCopyTempPrefix) + *suffix + ".tmp")).string();
  c.tmpFd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (c.tmpFd < 0) return fail("create destination temp file: " + osErrorText("open", tmp, errno));
  c.tmpPath = tmp;

  // Hashing what is written verifies the copy without reading it back.
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(kCopyBuffer);
  platform::Sha256 h;
  for (;;) {
    const ssize_t n = ::read(c.srcFd, buf.get(), kCopyBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail("copy verified file to destination drive: " + osErrorText("read", src, errno));
    if (n == 0) break;
    if (auto st = writeAll(c.tmpFd, buf.get(), static_cast<size_t>(n), tmp); !st)
      return fail("copy verified file to destination drive: " + st.error());
    h.update(ByteView(buf.get(), static_cast<size_t>(n)));
  }

  if (::fsync(c.tmpFd) != 0)
    return fail("flush destination file: " + osErrorText("sync", tmp, errno));
  const int fd = c.tmpFd;
  c.tmpFd = -1;
  if (::close(fd) != 0) return fail("close destination file: " + osErrorText("close", tmp, errno));

  if (!expected.empty() && !equalFoldAscii(hexEncode(h.finish()), expected))
    return fail("SHA-256 mismatch after copying to destination drive");

  if (auto st = platform::renameNoReplace(tmp, dst); !st)
    return fail("publish destination file: " + st.error());
  c.published = true;

  if (::unlink(src.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    logf("warning: could not remove source partial after cross-volume finalize src=%s: %s",
         quotedText(src).c_str(), osErrorText("remove", src, err).c_str());
  }
  return {};
}

Status finalizeVerifiedFile(const std::string& src, const std::string& dst,
                            const std::string& expected) {
  if (platform::renameNoReplace(src, dst)) return {};
  return copyVerifiedFile(src, dst, expected);
}

}  // namespace pelicove
