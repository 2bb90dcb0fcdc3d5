// pelicove.exe as the GUI program it is: its answers reach the standard output its starter
// redirected (a file, a pipe), it ignores arguments it does not know instead of failing where
// nobody would see it, and --headless runs the terminal front end on redirected streams.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "platform/child_process.h"
#include "platform/windows/argv_quoting.h"
#include "platform/windows/wide.h"
#include "temp_dir.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using platform::win::wideOf;

// The receiver stays in the sandbox: its own data and home folders, loopback only, no
// autostart value, no window.
std::vector<std::string> sandboxEnvironment(const fs::path& root, bool headlessVariable) {
  return {"LOCALAPPDATA=" + utf8Path(root / "local"),
          "USERPROFILE=" + utf8Path(root / "home"),
          "HOME=" + utf8Path(root / "home"),
          std::string("PELICOVE_HEADLESS=") + (headlessVariable ? "1" : "0"),
          "PELICOVE_PORT_MAPPING=0",
          "PELICOVE_AUTOSTART=0",
          "PELICOVE_SERVICE_URL=https://127.0.0.1:9"};
}

// The parent's environment with the entries replaced, as CreateProcessW takes it.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::vector<std::wstring> names;
  for (const auto& e : entries) names.push_back(wideOf(e.substr(0, e.find('=') + 1)));
  std::wstring block;
  wchar_t* parent = GetEnvironmentStringsW();
  for (const wchar_t* p = parent; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    bool replaced = false;
    for (const auto& name : names) {
      replaced = replaced ||
                 (entry.size() >= name.size() &&
                  CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                       static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
    }
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(parent);
  for (const auto& e : entries) block += wideOf(e) + L'\0';
  return block + L'\0';
}

struct Outcome {
  bool ended = false;
  DWORD exitCode = 0;
  std::string out;
};

// pelicove.exe with standard input read from a file holding input and standard output and error
// written to a file, as a shell's redirections hand them over; stopped at the limit.
Outcome runRedirected(const std::vector<std::string>& args, const fs::path& root,
                      bool headlessVariable, const std::string& input) {
  fs::create_directories(root);
  writeFile(root / "in.txt", input);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileW((root / "in.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW((root / "out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  Outcome run;
  EXPECT_NE(in, INVALID_HANDLE_VALUE);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> argv{wideOf(PELICOVE_BINARY)};
  for (const auto& a : args) argv.push_back(wideOf(a));
  auto line = platform::win::commandLineOf(argv);
  EXPECT_TRUE(line.has_value());
  std::wstring env = environmentBlock(sandboxEnvironment(root, headlessVariable));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  const bool started =
      line && CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi);
  CloseHandle(in);
  CloseHandle(out);
  EXPECT_TRUE(started) << platform::win::windowsErrorText(GetLastError());
  if (!started) return run;
  run.ended = WaitForSingleObject(pi.hProcess, 30'000) == WAIT_OBJECT_0;
  if (!run.ended) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  run.out = readFile(root / "out.txt");
  return run;
}

const std::string kVersion = "Pelicove " PELICOVE_VERSION;

TEST(WindowsProgram, AnswersReachRedirectedOutputAndStartNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;  // what standard output begins with
  };
  const Case cases[] = {
      {{"--version"}, kVersion + "\r\n"},
      {{"--version", "--bogus"}, kVersion + "\r\n"},
      {{"--help"}, "Usage: pelicove [--help | --version | --headless | --install-firewall]\r\n"},
      {{"-h", "--version"}, "Usage: pelicove "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir tmp;
    const Outcome run = runRedirected(c.args, tmp.path(), true, "");
    ASSERT_TRUE(run.ended) << "still running: " << run.out;
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out.substr(0, c.starts.size()), c.starts) << run.out;
    EXPECT_FALSE(fs::exists(tmp.path() / "local" / "Pelicove")) << "the receiver did not start";
  }
  // A pipe as well as a file: the tests' and the firewall check's children read pipes.
  TempDir tmp;
  platform::ChildRequest request{{PELICOVE_BINARY, "--version"},
                                 sandboxEnvironment(tmp.path(), true),
                                 std::chrono::seconds(30)};
  const platform::ChildResult result = platform::runChild(request);
  EXPECT_TRUE(result.exitedWith(0)) << result.problem << result.err;
  EXPECT_EQ(result.out, kVersion + "\r\n");
}

// Only the first argument is examined: what follows, or an unknown first one, is logged and
// ignored, and the receiver runs. It reads "exit" from the redirected input and ends.
TEST(WindowsProgram, ArgumentsItDoesNotKnowAreLoggedAndTheReceiverRuns) {
  struct Case {
    std::vector<std::string> args;
    bool headlessVariable;  // PELICOVE_HEADLESS=1, else --headless alone keeps the window away
    std::string logged;
  };
  const Case cases[] = {
      {{"--bogus", "--version"}, true, "command line: ignored arguments \"--bogus\" \"--version\""},
      {{"--headless", "/S"}, false, "command line: ignored arguments \"/S\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir tmp;
    const Outcome run = runRedirected(c.args, tmp.path(), c.headlessVariable, "exit\n");
    ASSERT_TRUE(run.ended) << "the terminal front end did not read \"exit\": " << run.out;
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    EXPECT_NE(run.out.find("listening on port "), std::string::npos) << run.out;
    const std::string log = readFile(tmp.path() / "local" / "Pelicove" / "Logs" / "pelicove.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

// Explorer, shortcuts and the window class take the icon from the group with id 1: every size
// the window uses, 32 bits per pixel, each image a PNG.
TEST(WindowsProgram, IconGroupHoldsTheNineSizesAsPngs) {
  HMODULE exe = LoadLibraryExW(wideOf(PELICOVE_BINARY).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << platform::win::windowsErrorText(GetLastError());
  auto resource = [exe](WORD id, LPCWSTR type) -> std::string {
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(id), type);
    HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(exe, found);
    if (loaded == nullptr) return {};
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(exe, found));
  };
  const std::string group = resource(1, MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  auto word = [](const std::string& b, size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
  };
  EXPECT_EQ(word(group, 2), 1u) << "type: icon";
  const size_t count = word(group, 4);
  ASSERT_EQ(group.size(), 6 + 14 * count);
  std::vector<int> sizes;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 14 * i;
    const int side = static_cast<uint8_t>(group[entry]);
    sizes.push_back(side == 0 ? 256 : side);
    EXPECT_EQ(word(group, entry + 6), 32u) << "bits per pixel of " << sizes.back();
    const std::string image = resource(static_cast<WORD>(word(group, entry + 12)),
                                       MAKEINTRESOURCEW(3));  // RT_ICON
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << sizes.back() << " px";
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
  FreeLibrary(exe);
}

}  // namespace
}  // namespace pelicove::testing
#endif  // _WIN32
