// Hidden child processes (platform/child_process.h) on every system: what the child is given,
// what comes back, and how its end reads. Each case runs the system's shell: /bin/sh -c, or
// cmd.exe /d /c on Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace pelicove::platform {
namespace {

using End = ChildResult::End;

#ifdef _WIN32
constexpr const char* kShell = "cmd.exe";
ChildRequest shell(const std::string&, const std::string& cmd) {
  return {{kShell, "/d", "/c", cmd}, {}, std::chrono::seconds(10)};
}
// A variable every process has, named in other letters than the parent's: names are compared
// without regard to case.
constexpr const char* kReplaced = "pathext";
#else
constexpr const char* kShell = "/bin/sh";
ChildRequest shell(const std::string& sh, const std::string&) {
  return {{kShell, "-c", sh}, {}, std::chrono::seconds(10)};
}
constexpr const char* kReplaced = "HOME";
#endif

// cmd.exe ends its lines with CR LF.
std::string withoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(RunChild, CollectsOutputExitStatusAndEnvironment) {
  struct Case {
    const char* name;
    ChildRequest request;
    End end;
    int exitCode;
    std::string out, err;
    std::string status;  // childStatus; empty: ok
  };
  const std::string shellName = kShell;
  ChildRequest env =
      shell(R"(echo "$HOME|$PELICOVE_TEST_VALUE")", "echo %PATHEXT%^|%PELICOVE_TEST_VALUE%");
  env.environment = {std::string(kReplaced) + "=/nowhere", "PELICOVE_TEST_VALUE=a b 'c' $d"};
  ChildRequest capped = shell("echo 0123456789", "echo 0123456789");
  capped.maxOutput = 4;
  ChildRequest nulInEnvironment = shell("echo x", "echo x");
  nulInEnvironment.environment = {std::string("PELICOVE_TEST_VALUE=a\0b", 23)};
  // Lines ending in CR LF, as Windows tools write them, give the error their first line alone.
  const Case cases[] = {
      {"output and status",
       shell("echo out; printf 'err\\r\\nmore\\r\\n' >&2; exit 3",
             "echo out& echo err>&2& echo more>&2& exit 3"),
       End::Exited, 3, "out\n", "err\nmore\n", shellName + ": exit status 3 (err)"},
      {"success", shell("echo ok", "echo ok"), End::Exited, 0, "ok\n", "", ""},
      // Read from a terminal, it would wait to the limit.
      {"standard input is empty", shell("cat; echo done", "findstr x& echo done"), End::Exited, 0,
       "done\n", "", ""},
      {"added entries replace the parent's", env, End::Exited, 0, "/nowhere|a b 'c' $d\n", "", ""},
      {"output beyond the cap is dropped", capped, End::Exited, 0, "0123", "", ""},
#ifndef _WIN32
      {"killed", shell("kill -9 $$", ""), End::Signalled, -1, "", "", "/bin/sh: ended by signal 9"},
#endif
      {"not installed",
       {{"pelicove-no-such-program"}, {}, std::chrono::seconds(1)},
       End::NotFound,
       -1,
       "",
       "",
       "pelicove-no-such-program: not found"},
      {"no program",
       {{}, {}, std::chrono::seconds(1)},
       End::NotStarted,
       -1,
       "",
       "",
       "child: cannot start: no program given"},
      // A C string or a command line would end at the NUL and run something shorter.
      {"NUL in an argument",
       {{kShell, std::string("-c\0x", 4)}, {}, std::chrono::seconds(1)},
       End::NotStarted,
       -1,
       "",
       "",
       shellName + ": cannot start: an argument holds a NUL character"},
      {"NUL in an environment entry", nulInEnvironment, End::NotStarted, -1, "", "",
       shellName + ": cannot start: an environment entry holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = runChild(c.request);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(withoutCR(r.out), c.out);
    EXPECT_EQ(withoutCR(r.err), c.err);
    auto st = childStatus(c.request, r);
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.status);
  }
}

}  // namespace
}  // namespace pelicove::platform
