// Whole-file reads and writes, renames and folders over Win32 handles. Modes have no direct
// equivalent: the files live in the user's profile, which only that user can read, so the
// permission bits the callers give are not turned into ACLs.
#include "platform/files.h"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using win::longPath;
using win::utf8Of;
using win::windowsErrorText;

// Virus scanners and indexers open a file just written, often without letting it be renamed;
// their hold is short, so a rename refused for it is tried again before it counts as a failure.
constexpr auto kRenameRetryFor = std::chrono::seconds(3);
constexpr auto kRenameFirstPause = std::chrono::milliseconds(10);
constexpr auto kRenameLongestPause = std::chrono::milliseconds(200);

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Gives the handle up for an explicit close whose failure is reported.
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

bool isAbsence(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

std::string failText(const char* op, const fs::path& path, DWORD err) {
  return windowsErrorText(op, utf8Of(path), err);
}

std::string renameError(const fs::path& from, const fs::path& to, DWORD err) {
  return windowsErrorText("rename", utf8Of(from) + " " + utf8Of(to), err);
}

bool isDir(const fs::path& path) {
  const DWORD attrs = GetFileAttributesW(longPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether a refusal may be someone else's passing hold: a sharing or lock violation, or access
// denied while the source still exists and the target is no folder (a pending delete of the
// target, or a scanner holding it open without sharing its deletion).
bool mayBeTransient(DWORD err, const std::wstring& from, const std::wstring& to) {
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return true;
  if (err != ERROR_ACCESS_DENIED) return false;
  const DWORD src = GetFileAttributesW(from.c_str());
  if (src == INVALID_FILE_ATTRIBUTES || (src & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const DWORD dst = GetFileAttributesW(to.c_str());
  return dst == INVALID_FILE_ATTRIBUTES || (dst & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// MOVEFILE_WRITE_THROUGH returns only once the new name is on disk: the durable rename, as a
// folder cannot be flushed on its own here.
Status moveFile(const fs::path& from, const fs::path& to, DWORD flags) {
  const std::wstring src = longPath(from);
  const std::wstring dst = longPath(to);
  const auto until = std::chrono::steady_clock::now() + kRenameRetryFor;
  auto pause = kRenameFirstPause;
  for (;;) {
    if (MoveFileExW(src.c_str(), dst.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = GetLastError();
    if (!mayBeTransient(err, src, dst) || std::chrono::steady_clock::now() >= until)
      return fail(renameError(from, to, err));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kRenameLongestPause);
  }
}

Status writeAll(HANDLE h, ByteView data, const fs::path& path) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, want, &n, nullptr))
      return fail(failText("write", path, GetLastError()));
    if (n == 0) return fail(failText("write", path, ERROR_WRITE_FAULT));
    done += n;
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> readFileIfPresent(const fs::path& path) {
  // Shared every way, as a POSIX read would be: a writer or a rename meanwhile is not refused.
  Handle h(CreateFileW(longPath(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    const DWORD err = GetLastError();
    if (isAbsence(err)) return std::optional<std::string>();
    return fail(failText("open", path, err));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return fail(failText("read", path, GetLastError()));
    if (n == 0) break;
    text.append(buf, n);
  }
  return std::optional<std::string>(std::move(text));
}

Result<std::string> readFile(const fs::path& path) {
  auto text = readFileIfPresent(path);
  if (!text) return text.takeError();
  if (!*text) return fail(failText("open", path, ERROR_FILE_NOT_FOUND));
  return std::move(**text);
}

Status writeFileSynced(const fs::path& path, ByteView data, unsigned /*mode*/) {
  Handle h(CreateFileW(longPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(failText("open", path, GetLastError()));
  if (auto st = writeAll(h.get(), data, path); !st) return st;
  if (!FlushFileBuffers(h.get())) return fail(failText("sync", path, GetLastError()));
  if (!CloseHandle(h.release())) return fail(failText("close", path, GetLastError()));
  return {};
}

Status atomicWriteFile(const fs::path& path, ByteView data, unsigned mode) {
  // Two writers of one file (an old stream and the one that took its transfer over) must never
  // fill the same temporary file at once; writes of a path take turns. The temporary name stays
  // fixed, so one left by a crash is simply overwritten by the next write.
  static std::array<std::mutex, 64> turns;
  std::lock_guard turn(turns[std::hash<std::wstring>{}(path.native()) % turns.size()]);
  fs::path tmp = path;
  tmp += L".tmp";
  // The data reaches the disk before the rename, so a crash leaves the old or the new file.
  Status st = writeFileSynced(tmp, data, mode);
  if (st) st = renameReplace(tmp, path);
  if (!st) DeleteFileW(longPath(tmp).c_str());
  return st;
}

Status renameReplace(const fs::path& from, const fs::path& to) {
  return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

Status renameNoReplace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move, and without
  // MOVEFILE_COPY_ALLOWED another volume does too: the caller copies then.
  return moveFile(from, to, 0);
}

Status makeDirs(const fs::path& dir, unsigned /*mode*/) {
  if (dir.empty()) return fail(failText("mkdir", dir, ERROR_PATH_NOT_FOUND));
  // Missing folders from the nearest existing one down. NTFS journals the new entries; there is
  // no folder to flush as on POSIX.
  std::vector<fs::path> missing;
  for (fs::path at = dir; !isDir(at);) {
    missing.push_back(at);
    fs::path parent = at.parent_path();
    if (parent.empty() || parent == at) break;
    at = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (CreateDirectoryW(longPath(*it).c_str(), nullptr)) continue;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDir(*it)) continue;
    return fail(failText("mkdir", *it, err));
  }
  return {};
}

Status createNewFile(const fs::path& path, unsigned /*mode*/) {
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(failText("create", path, GetLastError()));
  CloseHandle(h);  // nothing was written, so nothing can be lost
  return {};
}

Result<bool> entryExists(const fs::path& path) {
  // A link's own attributes: a dangling link is an entry too.
  if (GetFileAttributesW(longPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = GetLastError();
  if (isAbsence(err)) return false;
  return fail(failText("lstat", path, err));
}

Status removeFile(const fs::path& path) {
  if (DeleteFileW(longPath(path).c_str())) return {};
  const DWORD err = GetLastError();
  if (isAbsence(err)) return {};
  return fail(failText("remove", path, err));
}

}  // namespace pelicove::platform
