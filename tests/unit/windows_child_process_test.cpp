// What only Windows children have: the argument vector written as one command line, the program
// looked up in PATH, the job that stops everything the child started, and the shell's opener
// and elevation.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/firewall.h"
#include "platform/shell_open.h"
#include "platform/windows/argv_quoting.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using End = ChildResult::End;

// The seams take UTF-8, whatever the temporary folder's name holds.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<std::wstring> parsedBack(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  if (parts == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(parts[i]);
  LocalFree(parts);
  return out;
}

TEST(CommandLine, EveryArgumentComesBackWhole) {
  const std::wstring tricky[] = {
      L"",
      L"plain",
      L"two words",
      L"tab\there",
      L"line\nbreak",
      L"say \"hi\"",
      L"\"",
      L"\"\"",
      L"trailing\\",
      L"trailing space\\ ",
      L"C:\\Program Files\\Pelicove\\",
      L"\\\\server\\share\\",
      L"back\\\"quote",
      L"back\\\\\"quote",
      L"\\\"",
      L"a\\\\b c",
      L"name=Pelicove Direct",
      L"%PATH% & | < > ^ ! ( )",
      L"J\u00f6rg \u7167\u7247",
  };
  for (const auto& argument : tricky) {
    SCOPED_TRACE(::testing::PrintToString(argument));
    const std::vector<std::wstring> argv{L"C:\\Program Files\\tool.exe", argument, L"after"};
    const auto line = win::commandLineOf(argv);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(parsedBack(*line), argv) << ::testing::PrintToString(*line);
  }
}

TEST(CommandLine, RefusesWhatNoLineCanCarry) {
  EXPECT_FALSE(win::commandLineOf({}));
  EXPECT_FALSE(win::commandLineOf({L""}));
  EXPECT_FALSE(win::commandLineOf({L"to\"ol.exe"}));
  EXPECT_FALSE(win::commandLineOf({L"tool.exe", std::wstring(L"a\0b", 3)}));
  EXPECT_FALSE(win::commandLineOf({L"tool.exe", std::wstring(40000, L'x')}));
}

size_t processesNamed(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  size_t count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

TEST(RunChild, AtTheLimitTheChildAndWhatItStartedAreStopped) {
  const size_t before = processesNamed(L"ping.exe");
  // cmd.exe starts ping.exe, which runs for half a minute.
  const ChildRequest request{
      {"cmd.exe", "/d", "/c", "ping -n 30 127.0.0.1"}, {}, std::chrono::milliseconds(1500)};
  const auto start = std::chrono::steady_clock::now();
  const ChildResult r = runChild(request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.end, End::TimedOut);
  EXPECT_EQ(childStatus(request, r).error(), "cmd.exe: timed out after 1500 ms");
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = processesNamed(L"ping.exe") <= before;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

// The environment and the current folder are the process's own: each case puts them back.
class ProgramLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    path_.resize(32768);
    path_.resize(GetEnvironmentVariableW(L"PATH", path_.data(), 32768));
    previous_ = fs::current_path();
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", path_.c_str());
    fs::current_path(previous_);
  }
  std::wstring path_;
  fs::path previous_;
  testing::TempDir tmp;
};

TEST_F(ProgramLookup, NamesArePathsOrFoundInPathsAbsoluteFolders) {
  // Not a program at all: found, it could only fail to start.
  testing::writeFile(tmp.path() / "pelicove-probe.exe", "not a program");
  fs::current_path(tmp.path());
  SetEnvironmentVariableW(L"PATH", (L".;;" + path_).c_str());
  struct Case {
    std::string program;
    End end;
  } cases[] = {
      {"cmd", End::Exited},  // ".exe" added
      {"CMD.EXE", End::Exited},
      {"C:/windows/system32/cmd.exe", End::Exited},
      {"pelicove-probe", End::NotFound},  // the current folder is never searched
      {"pelicove-probe.exe", End::NotFound},
      {utf8(tmp.path() / "missing.exe"), End::NotFound},
      {utf8(tmp.path() / "pelicove-probe.exe"), End::NotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const ChildResult r =
        runChild({{c.program, "/d", "/c", "exit 7"}, {}, std::chrono::seconds(10)});
    EXPECT_EQ(r.end, c.end) << r.problem;
    if (c.end == End::Exited) {
      EXPECT_EQ(r.exitCode, 7);
    }
  }
}

// cmd.exe would read a batch file's line by rules of its own, undoing the quoting.
TEST_F(ProgramLookup, BatchFilesAreNotRun) {
  for (const fs::path& script : {tmp.path() / "tool.cmd", tmp.path() / "tool.bat"}) {
    testing::writeFile(script, "@echo ran\r\n");
    const std::string program = utf8(script);
    const ChildRequest request{{program, "a&echo injected"}, {}, std::chrono::seconds(5)};
    const ChildResult r = runChild(request);
    EXPECT_EQ(r.end, End::NotStarted) << program;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.problem, "batch files are not run");
  }
}

// Only web and mail addresses and folders are handed to the shell: "open" on anything else
// would run it.
TEST(ShellOpen, RefusesWhatIsNeitherAnAddressNorAFolder) {
  testing::TempDir tmp;
  const fs::path program = tmp.path() / "run-me.exe";
  testing::writeFile(program, "MZ");
  const std::string refused[] = {
      utf8(program),
      "C:\\windows\\system32\\cmd.exe",
      "cmd.exe",
      "file:///C:/windows/system32/cmd.exe",
      "javascript:alert(1)",
      "https://pelicove.example/\" --new-window cmd",
      "https://pelicove.example/a b",
      "https://pelicove.example/\r\nx",
      utf8(tmp.path() / "missing"),
      "",
  };
  for (const auto& address : refused) {
    EXPECT_LE(shellOpen(address, "", std::chrono::seconds(1)), 32) << address;
  }
}

TEST(Elevation, AMissingProgramIsTheShellsFileNotFound) {
  testing::TempDir tmp;
  const auto r = runElevated(utf8(tmp.path() / "missing.exe"), {"--install-firewall"}, runChild,
                             std::chrono::seconds(5));
  EXPECT_EQ(r.shellResult, 2);
  EXPECT_FALSE(r.exitCode.has_value());
  EXPECT_TRUE(elevatedInstanceSharesDataFolder());
}

}  // namespace
}  // namespace pelicove::platform
#endif
