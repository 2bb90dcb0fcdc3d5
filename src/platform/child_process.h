// Outside programs run as hidden children: an argument vector (never a command line a shell
// reads), the parent's environment with entries added, no standard input, standard output and
// standard error collected, and a time limit after which the child is stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pelicove::platform {

struct ChildRequest {
  // argv[0] is the program. Without a "/" it is looked up in PATH, then in /usr/local/sbin,
  // /usr/sbin and /sbin, where system tools live that a user's PATH often lacks. On Windows a
  // name without "\", "/" or ":" is looked up in PATH, then in the system folder and the Windows
  // folder, with ".exe" added when it has no extension; batch files are not run, as cmd.exe
  // would read their arguments by rules of its own. Relative entries of PATH are never searched.
  std::vector<std::string> argv;
  // "NAME=value" entries given to the child besides the parent's environment; an entry here
  // replaces the parent's of the same name (on Windows, whatever the case of its letters).
  std::vector<std::string> environment;
  std::chrono::milliseconds limit{4000};
  // Output beyond this many bytes per stream is read and dropped.
  size_t maxOutput = 1 << 20;
};

struct ChildResult {
  enum class End {
    Exited,      // exitCode holds the child's exit status
    NotFound,    // the program does not exist
    NotStarted,  // it exists but could not be started (problem says why)
    TimedOut,    // still running at the limit: stopped with everything it started
    Signalled,   // ended by a signal (signal holds it)
  };
  End end = End::NotStarted;
  int exitCode = -1;
  int signal = 0;
  std::string out;      // standard output
  std::string err;      // standard error
  std::string problem;  // why it did not start
  bool exitedWith(int code) const { return end == End::Exited && exitCode == code; }
};

// Runs the child to its end or its limit. Safe from any thread. An argument or an entry holding
// a NUL character is refused (NotStarted). On Linux the child runs in a session of its own with
// default signal handling, its standard input is /dev/null, and at the limit its whole process
// group is killed. On Windows it runs without a console window, its standard input is NUL, it
// inherits no handle but its standard ones, its arguments are quoted so that CommandLineToArgvW
// gives them back whole, and it runs in a job that ends it and everything it started at the
// limit, or when it ends (nothing outlives it); an exit code is all Windows reports, never a
// signal.
ChildResult runChild(const ChildRequest& request);

// Runs children; tests give canned results instead of starting anything.
using CommandRunner = std::function<ChildResult(const ChildRequest&)>;

// Nothing for an exit status of 0; otherwise "<program>: <what happened>", with the first line
// of the child's standard error when it wrote one: "ufw: exit status 1 (ERROR: You need to be
// root to run this script)", "powershell.exe: timed out after 4 s", "zenity: not found".
Status childStatus(const ChildRequest& request, const ChildResult& result);

}  // namespace pelicove::platform
