// The journal over a Win32 handle. Each append is written at the length this object keeps, with
// the offset given to WriteFile, so truncate can cut back what a failed append left.
#include "platform/append_file.h"

#include <algorithm>
#include <string>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::longPath;
using win::utf8Of;
using win::windowsErrorText;

class HandleAppendFile final : public AppendFile {
 public:
  HandleAppendFile(HANDLE h, std::string path, int64_t length)
      : h_(h), path_(std::move(path)), length_(length) {}
  ~HandleAppendFile() override { CloseHandle(h_); }
  HandleAppendFile(const HandleAppendFile&) = delete;
  HandleAppendFile& operator=(const HandleAppendFile&) = delete;

  Status append(ByteView data) override {
    size_t done = 0;
    while (done < data.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
      const auto at = static_cast<uint64_t>(length_) + done;
      OVERLAPPED ov{};
      ov.Offset = static_cast<DWORD>(at);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD n = 0;
      const bool ok = WriteFile(h_, data.data() + done, want, &n, &ov);
      if (!ok || n == 0) {
        const DWORD err = ok ? ERROR_WRITE_FAULT : GetLastError();
        length_ += static_cast<int64_t>(done + n);
        return fail(windowsErrorText("write", path_, err));
      }
      done += n;
    }
    length_ += static_cast<int64_t>(done);
    return {};
  }

  Status syncData() override {
    if (!FlushFileBuffers(h_)) return fail(windowsErrorText("sync", path_, GetLastError()));
    return {};
  }

  Status truncate(int64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end))
      return fail(windowsErrorText("truncate", path_, GetLastError()));
    length_ = length;
    return {};
  }

  int64_t length() const override { return length_; }

 private:
  HANDLE h_;
  std::string path_;
  int64_t length_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> openAppendFile(const std::filesystem::path& path) {
  // Shared every way, as the POSIX file is: the journal is renamed aside while it is open. A new
  // file's name needs no flush of its folder: NTFS journals it. Modes have no direct equivalent:
  // the file lives in the user's profile, which only that user can read.
  const std::string text = utf8Of(path);
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsErrorText("open", text, GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return fail(windowsErrorText("stat", text, err));
  }
  return std::unique_ptr<AppendFile>(std::make_unique<HandleAppendFile>(h, text, size.QuadPart));
}

}  // namespace pelicove::platform
