// Partial files and readers over Win32 handles.
//
// There is no sync_file_range: a partial file is not written back while it grows. The cache
// manager's lazy writer already puts dirty pages on disk within about a second, so the flush at
// the end has little left, while FlushFileBuffers every few MiB would also flush the drive's
// cache and stall the stream for it, and FILE_FLAG_WRITE_THROUGH makes every append wait.
#include "platform/partial_file.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using win::longPath;
using win::windowsErrorText;

// A stream whose transfer was taken over may still be finishing one write to the file.
constexpr auto kLockWait = std::chrono::seconds(2);
// Others may read and rename or remove the file meanwhile, but not write to it.
constexpr DWORD kExclusiveShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kOpenShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openForWriting(const std::wstring& path, DWORD share, DWORD disposition) {
  // Modes have no direct equivalent: the files live in the user's profile, which only that user
  // can read.
  return CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class HandlePartialFile final : public PartialFile {
 public:
  HandlePartialFile(HANDLE h, std::string path, bool exclusive)
      : h_(h), path_(std::move(path)), exclusive_(exclusive) {}
  ~HandlePartialFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandlePartialFile(const HandlePartialFile&) = delete;
  HandlePartialFile& operator=(const HandlePartialFile&) = delete;

  Status append(ByteView data, size_t& written) override {
    written = 0;
    while (written < data.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - written, 1u << 30));
      DWORD n = 0;
      if (!WriteFile(h_, data.data() + written, want, &n, nullptr)) {
        written += n;
        return fail(windowsErrorText("write", path_, GetLastError()));
      }
      if (n == 0) return fail(windowsErrorText("write", path_, ERROR_WRITE_FAULT));
      written += n;
    }
    return {};
  }

  Status sync() override {
    if (!FlushFileBuffers(h_)) return fail(windowsErrorText("sync", path_, GetLastError()));
    return {};
  }

  bool exclusive() const override { return exclusive_; }

  Status seek(int64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    if (!SetFilePointerEx(h_, at, nullptr, FILE_BEGIN))
      return fail(windowsErrorText("seek", path_, GetLastError()));
    return {};
  }

  Status close() override {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE)
      return fail(windowsErrorText("close", path_, ERROR_INVALID_HANDLE));
    if (!CloseHandle(h)) return fail(windowsErrorText("close", path_, GetLastError()));
    return {};
  }

 private:
  HANDLE h_;
  std::string path_;
  bool exclusive_;
};

class HandleReader final : public FileReader {
 public:
  HandleReader(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~HandleReader() override { CloseHandle(h_); }
  HandleReader(const HandleReader&) = delete;
  HandleReader& operator=(const HandleReader&) = delete;

  Result<size_t> read(std::span<uint8_t> buf) override {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h_, buf.data(), want, &n, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) return size_t{0};
      return fail(windowsErrorText("read", path_, err));
    }
    return static_cast<size_t>(n);
  }

 private:
  HANDLE h_;
  std::string path_;
};

// Opens with a share mode that keeps other writers out, waiting briefly for one that holds the
// file. A writer that keeps it for the whole wait leaves the file shared, as on POSIX; one that
// itself keeps writers out refuses this open altogether, and its sharing violation is returned.
Result<std::unique_ptr<PartialFile>> openExclusively(const std::string& path, DWORD disposition) {
  const std::wstring wide = longPath(std::string_view(path));
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    HANDLE h = openForWriting(wide, kExclusiveShare, disposition);
    if (h != INVALID_HANDLE_VALUE)
      return std::unique_ptr<PartialFile>(std::make_unique<HandlePartialFile>(h, path, true));
    const DWORD err = GetLastError();
    if (err != ERROR_SHARING_VIOLATION) return fail(windowsErrorText("open", path, err));
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  HANDLE h = openForWriting(wide, kOpenShare, disposition);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsErrorText("open", path, GetLastError()));
  return std::unique_ptr<PartialFile>(std::make_unique<HandlePartialFile>(h, path, false));
}

}  // namespace

Result<std::unique_ptr<PartialFile>> openPartialFile(const std::string& path, int64_t offset) {
  auto file = openExclusively(path, OPEN_ALWAYS);
  if (!file) return file;
  if (auto st = static_cast<HandlePartialFile*>(file->get())->seek(offset); !st)
    return st.takeError();
  return file;
}

Result<std::unique_ptr<PartialFile>> createNewFile(const std::string& path) {
  return openExclusively(path, CREATE_NEW);
}

Result<std::optional<int64_t>> fileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(longPath(std::string_view(path)).c_str(), GetFileExInfoStandard,
                           &data)) {
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return std::optional<int64_t>(static_cast<int64_t>(size));
  }
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::optional<int64_t>();
  return fail(windowsErrorText("stat", path, err));
}

Result<std::unique_ptr<FileReader>> openFileReader(const std::string& path) {
  // Shared with the writer of a partial file that is read back while it stays open.
  HANDLE h =
      CreateFileW(longPath(std::string_view(path)).c_str(), GENERIC_READ, kOpenShare, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsErrorText("open", path, GetLastError()));
  return std::unique_ptr<FileReader>(std::make_unique<HandleReader>(h, path));
}

}  // namespace pelicove::platform
