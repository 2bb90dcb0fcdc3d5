/*
 * Opens an existing file and reads from it at offsets the caller gives. The object owns the handle
 * from its construction and closes it when destroyed. The size is taken once at opening, and
 * readAt relies on what ReadFile reports, not on that size, to find the end.
 */
#include "platform/random_access_file.h"

#include <algorithm>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::longPath;
using win::windowsErrorText;

class HandleRandomAccessFile final : public RandomAccessFile {
 public:
  HandleRandomAccessFile(HANDLE h, std::string path, uint64_t size)
      : h_(h), path_(std::move(path)), size_(size) {}
  ~HandleRandomAccessFile() override { CloseHandle(h_); }
  HandleRandomAccessFile(const HandleRandomAccessFile&) = delete;
  HandleRandomAccessFile& operator=(const HandleRandomAccessFile&) = delete;

  uint64_t size() const override { return size_; }

  // Fills the whole buffer or fails, though a failed call may already have written part of it. An
  // empty buffer succeeds without a read.
  Status readAt(uint64_t offset, std::span<uint8_t> buf) override {
    size_t done = 0;
    while (done < buf.size()) {
      const uint64_t at = offset + done;
      // The first test catches a sum that wrapped round, the second an offset beyond the signed
      // 64-bit range of file positions.
      if (at < offset || at > static_cast<uint64_t>(INT64_MAX))
        return fail("read " + path_ + ": end of file");
      OVERLAPPED ov{};
      // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
      ov.Offset = static_cast<DWORD>(at);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      // ReadFile counts in a DWORD, so one call asks for at most 1 GiB and the loop fetches the
      // rest.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - done, 1u << 30));
      DWORD n = 0;
      if (!ReadFile(h_, buf.data() + done, want, &n, &ov)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF) return fail("read " + path_ + ": end of file");
        return fail(windowsErrorText("read", path_, err));
      }
      if (n == 0) return fail("read " + path_ + ": end of file");
      done += n;
    }
    return {};
  }

 private:
  HANDLE h_;
  std::string path_;
  uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> openRandomAccessFile(const std::string& path) {
  HANDLE h = CreateFileW(longPath(std::string_view(path)).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsErrorText("open", path, GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    // Saved first, since CloseHandle may change the last error.
    const DWORD err = GetLastError();
    CloseHandle(h);
    return fail(windowsErrorText("stat", path, err));
  }
  return std::unique_ptr<RandomAccessFile>(
      std::make_unique<HandleRandomAccessFile>(h, path, static_cast<uint64_t>(size.QuadPart)));
}

}  // namespace pelicove::platform
