#include "platform/child_process.h"

#include <algorithm>
#include <thread>

#include "platform/windows/argv_quoting.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  void adopt(HANDLE h) {
    reset();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Names compare as Windows compares them: without regard to case.
bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of "NAME=value"; a leading "=" belongs to the name ("=C:=C:\dir").
std::wstring_view envName(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// The parent's environment, less the names the request gives, then the request's entries, in
// the order of names CreateProcessW expects.
std::wstring environmentBlock(const std::vector<std::string>& added) {
  std::vector<std::wstring> entries;
  for (const auto& a : added) {
    std::wstring entry = win::wideOf(a);
    if (entry.find(L'=', 1) == std::wstring::npos) continue;  // not "NAME=value"
    std::erase_if(entries,
                  [&](const std::wstring& e) { return sameName(envName(e), envName(entry)); });
    entries.push_back(std::move(entry));
  }
  const size_t own = entries.size();
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0';) {
      const std::wstring_view entry(e);
      e += entry.size() + 1;
      const bool replaced =
          std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(own),
                      [&](const std::wstring& a) { return sameName(envName(a), envName(entry)); });
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const auto na = envName(a), nb = envName(b);
        return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                    static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

bool isAbsolute(std::wstring_view dir) {
  return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
         dir.starts_with(L"\\\\");
}

std::wstring systemFolder(UINT (*get)(wchar_t*, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = get(buf, MAX_PATH);
  return n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

// The folders a program name is looked up in: PATH's absolute entries, then the system's own
// folders. Relative entries would mean the current folder: never searched.
std::wstring searchFolders() {
  std::wstring path;
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n > 0) {
    path.resize(n);
    const DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(got < n ? got : 0);
  }
  std::wstring folders;
  auto add = [&](std::wstring dir) {
    std::erase(dir, L'"');
    if (!isAbsolute(dir)) return;
    if (!folders.empty()) folders += L';';
    folders += dir;
  };
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    add(path.substr(start, end - start));
    start = end + 1;
  }
  add(systemFolder(GetSystemDirectoryW));
  add(systemFolder(GetWindowsDirectoryW));
  return folders;
}

bool isPath(std::wstring_view name) {
  return name.find_first_of(L"\\/:") != std::wstring_view::npos;
}

// The program's file: argv[0] itself when it names a path, else the first file of that name
// (".exe" added when it has no extension) in the search folders; empty when there is none.
std::wstring findProgram(const std::wstring& name) {
  if (isPath(name)) {
    std::wstring path = name;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return path;
  }
  const std::wstring folders = searchFolders();
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = SearchPathW(folders.c_str(), name.c_str(), L".exe",
                                static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return {};
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n);
  }
}

// Batch files run through cmd.exe, whose own reading of the line would undo the quoting.
bool isBatchFile(std::wstring_view program) {
  const size_t dot = program.rfind(L'.');
  if (dot == std::wstring_view::npos) return false;
  const std::wstring_view ext = program.substr(dot);
  return sameName(ext, L".bat") || sameName(ext, L".cmd");
}

// Reads what the pipe holds now, without waiting; false at its end or on an error.
bool readAvailable(HANDLE pipe, std::string& into, size_t max, bool& gotSome) {
  char buf[16384];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD got = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr)) return false;
    if (got == 0) return true;
    gotSome = true;
    const size_t room = max > into.size() ? max - into.size() : 0;
    into.append(buf, std::min<size_t>(room, got));
  }
}

// The child's ends of its standard handles: NUL for input, the write ends of two pipes for
// output, inheritable; the receiver keeps the read ends, which no child inherits.
struct StandardHandles {
  Handle input, outRead, outWrite, errRead, errWrite;
  std::string problem;

  bool open() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(outRead.out(), outWrite.out(), &inherit, 1 << 16) ||
        !CreatePipe(errRead.out(), errWrite.out(), &inherit, 1 << 16)) {
      problem = "pipe: " + win::windowsErrorText(GetLastError());
      return false;
    }
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    input.adopt(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
    if (input.get() == nullptr) {
      problem = "NUL: " + win::windowsErrorText(GetLastError());
      return false;
    }
    return true;
  }
};

// Only the three standard handles are inherited, whatever else another thread has made
// inheritable meanwhile.
class InheritedHandles {
 public:
  explicit InheritedHandles(const StandardHandles& std)
      : handles_{std.input.get(), std.outWrite.get(), std.errWrite.get()} {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  HANDLE handles_[3];
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that ends every process in it once its last handle closes.
HANDLE killOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

ChildResult runChild(const ChildRequest& request) {
  ChildResult result;
  if (request.argv.empty() || request.argv.front().empty()) {
    result.problem = "no program given";
    return result;
  }
  // A NUL would end the line or the entry early and hand the child a shorter text.
  const auto holdsNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (std::any_of(request.argv.begin(), request.argv.end(), holdsNul)) {
    result.problem = "an argument holds a NUL character";
    return result;
  }
  if (std::any_of(request.environment.begin(), request.environment.end(), holdsNul)) {
    result.problem = "an environment entry holds a NUL character";
    return result;
  }
  std::vector<std::wstring> args;
  for (const auto& a : request.argv) args.push_back(win::wideOf(a));
  const std::wstring program = findProgram(args.front());
  if (program.empty()) {
    result.end = ChildResult::End::NotFound;
    return result;
  }
  if (isBatchFile(program)) {
    result.problem = "batch files are not run";
    return result;
  }
  // The program reads its own name as the file found, not as it was asked for: "cmd.exe" would
  // take the slashes of "C:/windows/system32/cmd.exe" for switches.
  args.front() = program;
  auto line = win::commandLineOf(args);
  if (!line) {
    result.problem = "the arguments do not fit a command line";
    return result;
  }
  std::wstring environment = environmentBlock(request.environment);

  StandardHandles std;
  if (!std.open()) {
    result.problem = std.problem;
    return result;
  }
  InheritedHandles inherited(std);
  if (inherited.list() == nullptr) {
    result.problem = "handle list: " + win::windowsErrorText(GetLastError());
    return result;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = std.input.get();
  startup.StartupInfo.hStdOutput = std.outWrite.get();
  startup.StartupInfo.hStdError = std.errWrite.get();
  startup.lpAttributeList = inherited.list();

  // Started suspended, so that it is in the job before it can start anything of its own.
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), nullptr, &startup.StartupInfo, &info)) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      result.end = ChildResult::End::NotFound;
    } else {
      result.problem = win::windowsErrorText(err);
    }
    return result;
  }
  Handle process(info.hProcess), thread(info.hThread);
  std.input.reset();
  std.outWrite.reset();
  std.errWrite.reset();
  // Without a job (a system that refuses the nesting) only the child itself can be stopped.
  Handle job(killOnCloseJob());
  if (job.get() != nullptr && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());

  const auto deadline = Clock::now() + request.limit;
  bool outOpen = true, errOpen = true;
  for (;;) {
    bool gotSome = false;
    if (outOpen) outOpen = readAvailable(std.outRead.get(), result.out, request.maxOutput, gotSome);
    if (errOpen) errOpen = readAvailable(std.errRead.get(), result.err, request.maxOutput, gotSome);
    const DWORD wait = WaitForSingleObject(process.get(), gotSome ? 0 : 15);
    if (wait == WAIT_OBJECT_0) {
      // Ended: what it wrote is in the pipes now. Something it left running may keep them open;
      // that is not waited for, and the job's closing ends it.
      bool ignored = false;
      if (outOpen) (void)readAvailable(std.outRead.get(), result.out, request.maxOutput, ignored);
      if (errOpen) (void)readAvailable(std.errRead.get(), result.err, request.maxOutput, ignored);
      break;
    }
    if (wait == WAIT_FAILED || Clock::now() >= deadline) {
      if (job.get() != nullptr) TerminateJobObject(job.get(), 1);
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
      result.end = ChildResult::End::TimedOut;
      return result;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.end = ChildResult::End::Exited;
  result.exitCode = static_cast<int>(code);
  return result;
}

}  // namespace pelicove::platform
