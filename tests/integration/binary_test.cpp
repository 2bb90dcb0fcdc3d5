// Runs the real receiver binary headless, as a user would from a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "devservice/devservice.h"
#include "terminal_qr_reader.h"
#include "test_support.h"

namespace pelicove::testing {
namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output

  // Reads until text appears or the time is up; returns everything read so far.
  std::string readUntil(std::string& seen, const std::string& text, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen;
  }

  int wait() {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ::usleep(50'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
};

// extraEnv entries ("NAME=value") replace the defaults of the same name.
bool waitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    ::usleep(50'000);
  }
  return false;
}

Child spawn(const std::vector<std::string>& args, const std::filesystem::path& root,
            const std::vector<std::string>& extraEnv = {}) {
  int inPipe[2], outPipe[2];
  EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  std::vector<std::string> env = {
      "HOME=" + (root / "home").string(),
      "LOCALAPPDATA=" + (root / "local").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "PELICOVE_HEADLESS=1",
      "PELICOVE_PORT_MAPPING=0",
      "PELICOVE_SERVICE_URL=https://127.0.0.1:9",
  };
  for (const auto& e : extraEnv) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    std::vector<char*> argv{const_cast<char*>(PELICOVE_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(PELICOVE_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  return Child{pid, inPipe[1], outPipe[0]};
}

TEST(ReceiverBinary, RunsHeadlessPrintsStatusAndEndsOnSigterm) {
  TempDir tmp;
  Child c = spawn({}, tmp.path());
  std::string seen;
  c.readUntil(seen, "status: ", 10'000);
  EXPECT_NE(seen.find("status: "), std::string::npos) << seen;
  std::string cmd = "something\n";
  ASSERT_EQ(::write(c.in, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  c.readUntil(seen, "unknown command: something", 10'000);
  EXPECT_NE(seen.find("unknown command: something"), std::string::npos) << seen;
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "local" / "Pelicove" / "receiver.key"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "config" / "autostart" / "pelicove.desktop"));
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(), 0);
  ::close(c.in);
  ::close(c.out);
}

TEST(ReceiverBinary, InstallFirewallSwitchOnlyCountsInFirstPosition) {
  TempDir tmp;
  Child first = spawn({"--install-firewall"}, tmp.path());
  EXPECT_EQ(first.wait(), 2);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "local" / "Pelicove"));
  ::close(first.in);
  ::close(first.out);

  Child second = spawn({"--verbose", "--install-firewall"}, tmp.path());
  std::string seen;
  second.readUntil(seen, "status: ", 10'000);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "local" / "Pelicove"));
  ::kill(second.pid, SIGTERM);
  EXPECT_EQ(second.wait(), 0);
  ::close(second.in);
  ::close(second.out);
}

// The drawing printed last before `until`: the lines that start with a colour escape.
std::string lastDrawing(const std::string& seen, const std::string& until) {
  const auto end = seen.rfind(until);
  if (end == std::string::npos) return "";
  auto start = seen.rfind("\n\n", end);
  return start == std::string::npos ? "" : seen.substr(start + 2, end - start - 2);
}

TEST(ReceiverBinary, DrawsItsCodeAndKeepsSessionsUnlessExitedExplicitly) {
  TempDir tmp;
  devservice::DevServiceOptions o;
  o.stateDir = tmp.path() / "service";
  auto service = devservice::DevService::start(o);
  ASSERT_TRUE(service.ok()) << service.error();
  const std::vector<std::string> env = {"PELICOVE_SERVICE_URL=" + (*service)->baseURL(),
                                        "PELICOVE_CA_FILE=" + (*service)->caFile()};
  const auto dataDir = tmp.path() / "local" / "Pelicove";
  const std::string scan = "status: Scan this QR code with Pelicove on your iPhone";

  // An ordinary end keeps the session; the code on the terminal is the service's.
  Child c = spawn({}, tmp.path(), env);
  std::string seen;
  c.readUntil(seen, scan, 20'000);
  ASSERT_NE(seen.find(scan), std::string::npos) << seen;
  auto sessions = (*service)->state().sessions();
  ASSERT_EQ(sessions.size(), 1u);
  auto read = readTerminalQR(lastDrawing(seen, scan));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, sessions[0].pairingURI);
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(), 0);
  ::close(c.in);
  ::close(c.out);
  EXPECT_NE(readFile(dataDir / "sessions.json").find(sessions[0].id), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dataDir / "require-fresh-pair-after-exit"));

  // "new" draws another code; "exit" forgets every session and leaves the marker.
  Child d = spawn({}, tmp.path(), env);
  seen.clear();
  d.readUntil(seen, scan, 20'000);
  std::string cmd = "new\n";
  ASSERT_EQ(::write(d.in, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  ASSERT_TRUE(waitFor([&] { return (*service)->state().sessions().size() == 3; }));
  const std::string newest = (*service)->state().sessions().front().pairingURI;
  ASSERT_TRUE(waitFor([&] {
    d.readUntil(seen, "\x01 not printed", 100);
    auto r = readTerminalQR(lastDrawing(seen, scan));
    return r.ok() && *r == newest;
  }));
  cmd = "exit\n";
  ASSERT_EQ(::write(d.in, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  EXPECT_EQ(d.wait(), 0);
  ::close(d.in);
  ::close(d.out);
  EXPECT_EQ(readFile(dataDir / "sessions.json"), "[]\n");
  EXPECT_EQ(readFile(dataDir / "require-fresh-pair-after-exit"), "1\n");
  (*service)->stop();
}

}  // namespace
}  // namespace pelicove::testing
