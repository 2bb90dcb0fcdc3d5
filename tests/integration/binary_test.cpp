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
#include "phone/phone.h"
#include "terminal_qr_reader.h"
#include "test_support.h"

namespace pelicove::testing {
namespace {

// Owns the three pipe ends, not the process: destruction closes descriptors but neither ends nor
// reaps the child, so a test signals it or types "exit" and then calls wait(). A stream set to -1
// counts as closed already.
struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output
  int err = -1;  // the child's standard error

  ~Child() {
    for (int fd : {in, out, err}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Child(pid_t p, int i, int o, int e) : pid(p), in(i), out(o), err(e) {}
  // A copy would close the same descriptors a second time. spawn() can still return a Child by
  // value, because the object is built directly in the caller's variable.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Everything left on a stream, once the child has ended.
  static std::string drain(int fd) {
    std::string all;
    char buf[4096];
    // Reads until end of file, which comes only when the last write end of the pipe is closed; on
    // a running child this would block. After wait() the pipe still holds what the child wrote.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    return all;
  }

  void send(const std::string& line) {
    // A failed ASSERT leaves only send(), not the test that called it; the test then fails again
    // at the answer it waits for.
    ASSERT_EQ(::write(in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Reads until text appears or the time is up; returns everything read so far.
  std::string readUntil(std::string& seen, const std::string& text, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search covers everything gathered in earlier calls too, so text that is already in seen
    // returns at once without a read. A test that wants a fresh occurrence clears seen first or
    // looks for text not printed before.
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at the deadline again while the child is
      // silent; the call overruns its time by about one slice at most.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      // Zero means that the child's output has ended. Leaving here returns what was read instead
      // of spinning until the deadline.
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen;
  }

  int wait() {
    int status = 0;
    // 200 looks with 50 ms between them give the child about 10 seconds. A normal end yields its
    // exit status and a signal 128 plus its number, so a SIGTERM that simply killed the child
    // would show as 143 and not as 0.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ::usleep(50'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A child that had to be killed is reaped first, so no zombie stays; -1 cannot be mistaken for
    // an exit status, which lies between 0 and 255.
    return -1;
  }
};

// extraEnv entries ("NAME=value") replace the defaults of the same name.
bool waitFor(const std::function<bool()>& cond) {
  // The condition is tested before each pause, 400 times with 50 ms between: about 20 seconds plus
  // the time the condition itself takes.
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    ::usleep(50'000);
  }
  return false;
}

// Starts the binary with its three standard streams on pipes and with exactly the environment
// built here. Nothing is inherited from the test process, so even PATH is absent unless extraEnv
// brings it.
Child spawn(const std::vector<std::string>& args, const std::filesystem::path& root,
            const std::vector<std::string>& extraEnv = {}) {
  int inPipe[2], outPipe[2], errPipe[2];
  // The copies that dup2 makes on 0, 1 and 2 lose the close-on-exec flag and survive execve, while
  // the original pipe ends close there. Without the flag the child would hold the write end of its
  // own input and never see it end.
  EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  // Every folder variable points below root, so a run leaves the user's own files alone, and two
  // runs with the same root share their saved state.
  std::vector<std::string> env = {
      "HOME=" + (root / "home").string(),
      "LOCALAPPDATA=" + (root / "local").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "PELICOVE_HEADLESS=1",
      "PELICOVE_PORT_MAPPING=0",
      "PELICOVE_SERVICE_URL=https://127.0.0.1:9",
  };
  for (const auto& e : extraEnv) {
    // The name keeps its '=', so "PATH=/x" gives "PATH=" and cannot match a longer name that
    // merely begins with PATH. Each entry must contain '=': without one, npos + 1 wraps to 0 and
    // the empty name would match every default.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  pid_t pid = ::fork();
  // Only a failed execve gets past the call at the end of this branch. _exit(127) then ends the
  // copy without running the test program's exit handlers or flushing its buffers again, and
  // wait() reports 127.
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    std::vector<char*> argv{const_cast<char*>(PELICOVE_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not change any more before execve
    // reads them.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(PELICOVE_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent has closed the child's ends by now. Had it kept a write end of outPipe or errPipe,
  // a read there would never reach end of file, even after the child's exit.
  return Child(pid, inPipe[1], outPipe[0], errPipe[0]);
}

TEST(ReceiverBinary, RunsHeadlessTakesCommandsAndEndsOnSigterm) {
  TempDir tmp;
  Child c = spawn({}, tmp.path());
  std::string seen;
  c.readUntil(seen, "status: ", 10'000);
  EXPECT_NE(seen.find("status: "), std::string::npos) << seen;
  struct Case {
    const char* typed;
    const char* answer;
  };
  // The first line shows that blanks, a carriage return and capitals don't matter. In the last,
  // the escape character is answered as a blank, which together with the blank after the colon
  // makes two before "[2Jwipe".
  const Case cases[] = {
      {"  HeLp \r\n",
       "commands:\n  new               show a fresh QR code\n  help              list the "
       "commands\n"},
      {"something\n", "unknown command: something\ncommands:\n  new "},
      {"\x1b[2Jwipe\n", "unknown command:  [2Jwipe\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    c.send(k.typed);
    c.readUntil(seen, k.answer, 10'000);
    EXPECT_NE(seen.find(k.answer), std::string::npos) << seen;
  }
  // Both files are looked for while the receiver still runs, under the folders that spawn() set
  // through LOCALAPPDATA and XDG_CONFIG_HOME.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "local" / "Pelicove" / "receiver.key"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "config" / "autostart" / "pelicove.desktop"));
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(), 0);
}

// Standard output that nobody reads any more (a closed terminal, a journal that went away): the
// writes fail, the receiver goes on, and the commands it still reads end it as usual.
TEST(ReceiverBinary, OutputNobodyReadsDoesNotEndTheReceiver) {
  TempDir tmp;
  Child c = spawn({}, tmp.path());
  ::close(c.out);
  // Marks the stream as closed, so that the destructor doesn't close a descriptor number that may
  // belong to something else by then.
  c.out = -1;
  c.send("help\n");  // an answer to write, whatever the start printed before
  c.send("exit\n");
  EXPECT_EQ(c.wait(), 0) << "128 + 13: ended by SIGPIPE";
  // The empty list is what "exit" leaves behind, so the command was still read and carried out
  // after the reader of the output had gone.
  EXPECT_EQ(readFile(tmp.path() / "local" / "Pelicove" / "sessions.json"), "[]\n");
}

TEST(ReceiverBinary, OptionsAnswerAndLeaveWithoutStartingTheReceiver) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    bool onStandardError;  // else standard output
    const char* line;
  };
  const Case cases[] = {
      {{"--help"}, 0, false, "  PELICOVE_SERVICE_URL   base URL of the pairing service\n"},
      {{"-h"}, 0, false, "  help              list the commands\n"},
      {{"--version"}, 0, false, "Pelicove " PELICOVE_VERSION "\n"},
      {{"--nonsense"}, 2, true, "pelicove: unknown argument: --nonsense\n\nUsage: pelicove"},
      {{"--help", "extra"}, 2, true, "pelicove: unknown argument: extra\n"},
      {{"--headless", "extra"}, 2, true, "pelicove: unknown argument: extra\n"},
      // Only in first position does it install the firewall rule (below).
      {{"--verbose", "--install-firewall"}, 2, true, "unknown argument: --verbose\n"},
      {{"--help", "--install-firewall"}, 2, true, "unknown argument: --install-firewall\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.front());
    // A new folder for each case, so that the check for a missing data folder at the end speaks of
    // this run alone.
    TempDir tmp;
    Child c = spawn(k.args, tmp.path());
    EXPECT_EQ(c.wait(), k.exitCode);
    // Both streams are read after wait(), when the child's ends are closed and drain() comes to an
    // end of file.
    const std::string out = Child::drain(c.out), err = Child::drain(c.err);
    const std::string& expected = k.onStandardError ? err : out;
    EXPECT_NE(expected.find(k.line), std::string::npos) << "out: " << out << "err: " << err;
    // A refused argument leaves standard output empty, so a script that captures it gets no error
    // text mixed in.
    if (k.onStandardError) {
      EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "local" / "Pelicove"));
  }
}

// "--install-firewall" first: the rule through the active firewall tool, here stand-ins for ufw
// and firewall-cmd that are the program's whole PATH (the real ones are never reached), and
// nothing else: no data folder, no log, no listener.
TEST(ReceiverBinary, InstallFirewallAddsTheRuleWithTheActiveToolAndNothingElse) {
  struct Case {
    const char* name;
    const char* allowStatus;  // the stand-in ufw's exit status for "allow"
    int exitCode;
    const char* error;
  };
  const Case cases[] = {
      {"added", "0", 0, ""},
      {"refused", "1", 3,
       "pelicove: firewall rule not installed: ufw: exit status 1 (ERROR: Bad port)\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir tmp;
    const auto bin = tmp.path() / "bin";
    writeFile(bin / "ufw",
              std::string("#!/bin/sh\n"
                          "printf '%s\\n' \"$*\" >> \"$UFW_CALLS\"\n"
                          "case \"$1\" in\n"
                          "  status) printf 'Status: active\\n' ;;\n"
                          "  allow) [ ") +
                  k.allowStatus +
                  " -eq 0 ] || { echo 'ERROR: Bad port' >&2; exit 1; }; echo 'Rule added' ;;\n"
                  "esac\n");
    // This tool reports that it isn't running, which leaves ufw as the active one.
    writeFile(bin / "firewall-cmd", "#!/bin/sh\necho 'not running'\nexit 252\n");
    for (const char* tool : {"ufw", "firewall-cmd"}) {
      // The scripts need the execute bit to be started as programs.
      std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    // With PATH reduced to this folder the scripts can use only what the shell has built in, such
    // as printf, echo and the bracket test; the shell itself is named by its full path.
    Child c = spawn({"--install-firewall"}, tmp.path(),
                    {"PATH=" + bin.string(), "UFW_CALLS=" + (tmp.path() / "ufw.calls").string()});
    EXPECT_EQ(c.wait(), k.exitCode);
    EXPECT_EQ(Child::drain(c.out), "");
    EXPECT_EQ(Child::drain(c.err), k.error);
    // The whole file is compared, so these two calls, in this order, are the only ones made to
    // ufw. The refused case expects the same, which rules out a second try.
    EXPECT_EQ(readFile(tmp.path() / "ufw.calls"),
              "status numbered\n"
              "allow proto tcp from any to any port 45873:45883,45973:45983 comment Pelicove "
              "Direct\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "local"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "config"));
  }
}

// The terminal's "folder" and "autofolder" lines take the window's checks and statuses.
TEST(ReceiverBinary, TypedFoldersAreCheckedSavedAndShown) {
  TempDir tmp;
  Child c = spawn({}, tmp.path());
  std::string seen;
  // Session creation's failure comes first, so that no later status hides the ones below.
  c.readUntil(seen, "status: Connection setup failed", 20'000);
  ASSERT_NE(seen.find("status: Connection setup failed"), std::string::npos) << seen;
  // A plain file where a parent folder would have to be: creating "x" below it must fail, whatever
  // rights the test runs with.
  writeFile(tmp.path() / "a file", "x");
  const std::string manual = (tmp.path() / "Fotos für Oma").string();
  struct Case {
    std::string typed;
    std::string shown;
  };
  // "/./" at the end is dropped before saving, and "~" becomes HOME, which is root/home here. The
  // third line is refused, and the last one proves that the refusal left the earlier choice,
  // home/Auto Backup, in place.
  const Case cases[] = {
      {"FOLDER " + manual + "/./\n", "status: Transfer folder updated\n"},
      {"autofolder ~/Auto Backup\n", "status: iPhone Backup folder updated\n"},
      {"autofolder " + (tmp.path() / "a file" / "x").string() + "\n",
       "status: Folder is not writable\nreason: mkdir "},
      {"folder\n", "received files folder: " + manual + "\n"},
      {"autofolder\n", "Auto Backup folder: " + (tmp.path() / "home" / "Auto Backup").string()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    c.send(k.typed);
    c.readUntil(seen, k.shown, 10'000);
    EXPECT_NE(seen.find(k.shown), std::string::npos) << seen;
  }
  const auto settings = tmp.path() / "local" / "Pelicove" / "settings.json";
  EXPECT_EQ(readFile(settings), "{\n  \"manualSaveDir\": \"" + manual +
                                    "\",\n  \"automaticSaveDir\": \"" +
                                    (tmp.path() / "home" / "Auto Backup").string() + "\"\n}");
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(), 0);
  // The next start uses them.
  Child d = spawn({}, tmp.path());
  // The first run's output already holds the folder line; left in seen, it would satisfy the wait
  // below without a word from the new process.
  seen.clear();
  d.readUntil(seen, "status: ", 10'000);
  d.send("folder\n");
  d.readUntil(seen, "received files folder: " + manual + "\n", 10'000);
  EXPECT_NE(seen.find("received files folder: " + manual + "\n"), std::string::npos) << seen;
  ::kill(d.pid, SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(ReceiverBinary, FailuresComeWithTheirReasonOnScreenAndInTheLog) {
  TempDir tmp;
  devservice::DevServiceOptions o;
  o.stateDir = tmp.path() / "service";
  auto service = devservice::DevService::start(o);
  ASSERT_TRUE(service.ok()) << service.error();
  const std::string base = (*service)->baseURL();
  struct Case {
    const char* name;
    std::string serviceURL;
    bool trusted;              // the development service's authority given in PELICOVE_CA_FILE
    std::string scriptedPath;  // the service's next reply under this path fails
    int scriptedStatus;
    std::string scriptedBody;
    std::string shown;  // status and reason lines
  };
  const Case cases[] = {
      {"nobody listening", "https://127.0.0.1:9", false, "", 0, "",
       "status: Connection setup failed\n"
       "reason: POST https://127.0.0.1:9/api/v5/session: cannot connect ("},
      {"untrusted certificate", base, false, "", 0, "",
       "status: Connection setup failed\n"
       "reason: POST " +
           base + "/api/v5/session: certificate not trusted ("},
      // The refusal is outside text: its controls never reach the terminal.
      {"service busy", base, true, "/api/v5/session", 503, "busy\x1b[2J\nnow",
       "status: Connection setup failed\nreason: " + base + ": HTTP 503: busy [2J now\n"},
      // The image's address would let anyone pair: only where it is served from is shown.
      {"QR image missing", base, true, "/api/v5/qr/", 404, "",
       "status: QR download failed\nreason: QR image from " + base + "/…: QR HTTP 404\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Scripted before the child starts, so that the failure is ready for its first request under
    // that path.
    if (!k.scriptedPath.empty()) {
      (*service)->state().scriptNextReply(k.scriptedPath, k.scriptedStatus, k.scriptedBody);
    }
    std::vector<std::string> env = {"PELICOVE_SERVICE_URL=" + k.serviceURL};
    if (k.trusted) env.push_back("PELICOVE_CA_FILE=" + (*service)->caFile());
    TempDir root;
    Child c = spawn({}, root.path(), env);
    std::string seen;
    // The expected text spans the end of the status line, so the reason must follow directly on
    // the next line.
    c.readUntil(seen, k.shown, 20'000);
    EXPECT_NE(seen.find(k.shown), std::string::npos) << seen;
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(), 0);
    const std::string log = readFile(root.path() / "local" / "Pelicove" / "Logs" / "pelicove.log");
    const size_t reasonAt = k.shown.find("reason: ");
    // "status: " and "reason: " are 8 characters each. For "status: Connection setup failed" the
    // line break is at 31, so 23 characters are taken; the log must then hold "Connection setup
    // failed: " followed by the reason.
    const std::string status = k.shown.substr(8, k.shown.find('\n') - 8);
    const std::string logged = status + ": " + k.shown.substr(reasonAt + 8);
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    // Checked in every case: the path of the QR image must stay out of the log, since whoever has
    // the address could pair.
    EXPECT_EQ(log.find("/api/v5/qr/"), std::string::npos) << log;
  }
  (*service)->stop();
}

// The drawing printed last before `until`: the lines that start with a colour escape.
std::string lastDrawing(const std::string& seen, const std::string& until) {
  // Finds the last `until`, then the last blank line before it, and returns what lies between. In
  // "x\n\nROW1\nROW2\nstatus", with "status" as until, start is 1 and end is 13, which gives the
  // 10 characters "ROW1\nROW2\n". If either is missing the result is empty.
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
  // SIGTERM ended the first run, so its session must still be on disk, and the marker that "exit"
  // leaves must not be there.
  EXPECT_NE(readFile(dataDir / "sessions.json").find(sessions[0].id), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dataDir / "require-fresh-pair-after-exit"));

  // "new" draws another code; "exit" forgets every session and leaves the marker.
  Child d = spawn({}, tmp.path(), env);
  seen.clear();
  d.readUntil(seen, scan, 20'000);
  d.send("new\n");
  // Three sessions: one from the first run, one from the start of the second, and one from "new".
  ASSERT_TRUE(waitFor([&] { return (*service)->state().sessions().size() == 3; }));
  const std::string newest = (*service)->state().sessions().front().pairingURI;
  ASSERT_TRUE(waitFor([&] {
    // This text isn't expected in the output, so the call just collects whatever arrives within
    // 100 ms. Until the new drawing is complete, lastDrawing() still finds the older code, whose
    // address differs from newest, and waitFor() tries again.
    d.readUntil(seen, "\x01 not printed", 100);
    auto r = readTerminalQR(lastDrawing(seen, scan));
    return r.ok() && *r == newest;
  }));
  d.send("exit\n");
  EXPECT_EQ(d.wait(), 0);
  EXPECT_EQ(readFile(dataDir / "sessions.json"), "[]\n");
  EXPECT_EQ(readFile(dataDir / "require-fresh-pair-after-exit"), "1\n");
  (*service)->stop();
}

// The reserve comes from the environment, and the refusal reaches the terminal and the log.
TEST(ReceiverBinary, TransferThatWouldEatTheReserveIsRefusedOnTheTerminal) {
  TempDir tmp;
  devservice::DevServiceOptions o;
  o.stateDir = tmp.path() / "service";
  auto service = devservice::DevService::start(o);
  ASSERT_TRUE(service.ok()) << service.error();
  // A million terabytes: no disk has that much room.
  Child c = spawn(
      {}, tmp.path(),
      {"PELICOVE_SERVICE_URL=" + (*service)->baseURL(), "PELICOVE_CA_FILE=" + (*service)->caFile(),
       "PELICOVE_FREE_SPACE_RESERVE_MB=1000000000000"});
  std::string seen;
  c.readUntil(seen, "status: Scan this QR code", 20'000);
  const size_t at = seen.find("listening on port ");
  ASSERT_NE(at, std::string::npos) << seen;
  // atoi stops at the first character that isn't a digit, so the rest of the output after the port
  // does no harm.
  const int port = std::atoi(seen.c_str() + at + std::string_view("listening on port ").size());

  phone::PhoneOptions po;
  po.stateDir = tmp.path() / "phone";
  po.caFile = (*service)->caFile();
  po.direct = {{"127.0.0.1", port}};
  po.route = phone::Route::direct;
  po.replyTimeout = std::chrono::seconds(10);
  auto p = phone::Phone::open(po);
  ASSERT_TRUE(p.ok()) << p.error();
  auto paired = (*p)->pair((*service)->state().sessions().front().pairingURI);
  ASSERT_TRUE(paired.ok()) << paired.error();
  // The pairing watch's status would replace a later one.
  c.readUntil(seen, "status: iPhone connected", 10'000);
  ASSERT_NE(seen.find("status: iPhone connected"), std::string::npos) << seen;
  const auto photo = tmp.path() / "IMG_0001.JPG";
  writeFile(photo, std::string(1000, 'p'));
  auto sent = (*p)->send({photo}, {});
  // The refusal may come back as a failed call or as a result in which not everything is OK; both
  // count.
  EXPECT_FALSE(sent.ok() && sent->allOK());

  // 1000 bytes and 10^18 reserved, in megabytes rounded up.
  const std::string status = "status: not enough free space on the PC: 1000000000001 MB needed, ";
  // The reason is printed after the status, so once it has arrived the status line is complete and
  // can be cut out up to its line break.
  c.readUntil(seen, "reason: ", 10'000);
  const size_t shown = seen.find(status);
  ASSERT_NE(shown, std::string::npos) << seen;
  const std::string line = seen.substr(shown, seen.find('\n', shown) - shown);
  EXPECT_TRUE(line.ends_with(" MB free")) << line;
  EXPECT_NE(
      seen.find("reason: volume of " + (tmp.path() / "local" / "Pelicove" / "Transfers").string()),
      std::string::npos)
      << seen;
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(), 0);
  // The log carries the same message without the "status: " that the terminal puts before it.
  EXPECT_NE(readFile(tmp.path() / "local" / "Pelicove" / "Logs" / "pelicove.log")
                .find(line.substr(std::string_view("status: ").size())),
            std::string::npos);
  EXPECT_FALSE(
      std::filesystem::exists(tmp.path() / "home" / "Pictures" / "Pelicove" / "IMG_0001.JPG"));
  (*service)->stop();
}

}  // namespace
}  // namespace pelicove::testing
