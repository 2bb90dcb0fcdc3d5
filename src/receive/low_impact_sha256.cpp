#include "receive/low_impact_sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "base/codec.h"
#include "platform/crypto.h"
#include "receive/os_error.h"

namespace pelicove {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<std::string> lowImpactSHA256(const std::string& path, std::chrono::microseconds pause) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osErrorText("open", path, errno));
  FdCloser closer{fd};
  auto block = std::make_unique_for_overwrite<uint8_t[]>(kLowImpactBlock);
  platform::Sha256 h;
  for (;;) {
    // A block is filled completely unless the file ends, so every pause follows 1 MiB.
    size_t got = 0;
    while (got < kLowImpactBlock) {
      const ssize_t n = ::read(fd, block.get() + got, kLowImpactBlock - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(osErrorText("read", path, errno));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    h.update(ByteView(block.get(), got));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (got < kLowImpactBlock) break;
  }
  return hexEncode(h.finish());
}

}  // namespace pelicove
