// What only Linux children have: the process group stopped at the limit, default signal handling
// (for runChild and the desktop's opener of platform/shell_open.h), and the folder dialog's
// shell script (platform/folder_picker.h) with stand-in dialogs: what reaches the dialog, what
// comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "folders/save_folders.h"
#include "platform/child_process.h"
#include "platform/folder_picker.h"
#include "platform/shell_open.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;
using End = ChildResult::End;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

ChildRequest shell(const std::string& script,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return {{"/bin/sh", "-c", script}, {}, limit};
}

TEST(RunChild, AtTheLimitTheChildAndWhatItStartedAreStopped) {
  TempDir tmp;
  const fs::path pidFile = tmp.path() / "grandchild";
  // The grandchild writes its process id, then both wait far longer than the limit.
  auto request = shell("sleep 30 & echo $! > '" + pidFile.string() + "'; wait",
                       std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const ChildResult r = runChild(request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.end, End::TimedOut);
  EXPECT_EQ(childStatus(request, r).error(), "/bin/sh: timed out after 300 ms");
  const std::string pid = readFile(pidFile);
  ASSERT_FALSE(pid.empty());
  // Killed with its process group; reaped by its adopter soon after.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::string stat = readFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(childStatus({{"powershell.exe"}, {}, std::chrono::seconds(4)}, r).error(),
            "powershell.exe: timed out after 4 s");
}

// The receiver ignores SIGPIPE and holds SIGINT and SIGTERM back in every thread; a child it
// starts (a tool, pkexec, the desktop's opener and the browser that one starts) inherits neither.
TEST(Children, StartWithDefaultSignalHandling) {
  TempDir tmp;
  const fs::path script = tmp.path() / "signals";
  // Keeps its masks of ignored and blocked signals as the child got them (the shell hands them on
  // with exec; one that forks blocks signals of its own), and fails unless signals 1 to 28 are
  // neither ignored nor blocked (the C library keeps its two internal ones, 32 and 33, ignored in
  // every child it spawns).
  writeFile(script,
            "#!/bin/sh\n"
            "exec awk -v seen=\"$0.seen\" '/^Sig(Ign|Blk):/ { print > seen; "
            "if (substr($2, length($2) - 6) ~ /[1-9a-f]/) bad = 1 } END { exit bad }' "
            "/proc/self/status\n");
  fs::permissions(script, fs::perms::owner_all);

  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  sigset_t stops, mask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &mask);
  const ChildResult viaRunChild = runChild({{script.string()}, {}, std::chrono::seconds(10)});
  const std::string seenByRunChild = readFile(tmp.path() / "signals.seen");
  const int viaShellOpen = shellOpen("about:blank", script.string(), std::chrono::seconds(10));
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGPIPE, &before, nullptr);

  EXPECT_TRUE(viaRunChild.exitedWith(0)) << seenByRunChild;
  EXPECT_EQ(viaShellOpen, 33) << readFile(tmp.path() / "signals.seen");
}

// Stand-in dialogs in a folder of their own, which is the picker's whole PATH (with base64).
class FolderPickerScript : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = tmp.path() / "bin";
    fs::create_directories(bin);
    for (const char* dir : {"/usr/bin", "/bin"}) {
      if (fs::exists(fs::path(dir) / "base64")) {
        fs::create_symlink(fs::path(dir) / "base64", bin / "base64");
        break;
      }
    }
  }

  // A dialog that writes its arguments one a line to <name>.args, prints FAKE_CHOICE and a line
  // break, and ends with FAKE_STATUS.
  void install(const std::string& name) {
    const fs::path script = bin / name;
    writeFile(script,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_ARGS_DIR/" +
                  name +
                  ".args\"\n"
                  "[ \"${FAKE_STATUS:-0}\" -eq 0 ] && printf '%s\\n' \"$FAKE_CHOICE\"\n"
                  "exit \"${FAKE_STATUS:-0}\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  Result<std::string> pick(const std::string& current, const std::string& description,
                           const std::string& choice, int status = 0) {
    return runFolderPicker(
        current, description,
        [&](const ChildRequest& request) {
          seen = request;
          ChildRequest withStandIns = request;
          withStandIns.environment.push_back("PATH=" + bin.string());
          withStandIns.environment.push_back("FAKE_ARGS_DIR=" + tmp.path().string());
          withStandIns.environment.push_back("FAKE_CHOICE=" + choice);
          withStandIns.environment.push_back("FAKE_STATUS=" + std::to_string(status));
          return runChild(withStandIns);
        },
        std::chrono::seconds(20));
  }

  std::vector<std::string> argsOf(const std::string& name) {
    std::vector<std::string> lines;
    std::string text = readFile(tmp.path() / (name + ".args"));
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  TempDir tmp;
  fs::path bin;
  ChildRequest seen;
};

TEST_F(FolderPickerScript, ZenityChoosesAndThePathComesBackAsBase64) {
  install("zenity");
  install("kdialog");  // zenity comes first
  const fs::path current = tmp.path() / "it's a \"$(folder)\" `x`";
  fs::create_directories(current);
  const std::string description = "Choose where Pelicove saves selected photos and videos.";
  const std::string chosen = "/home/ana/Größe 写真/with 'quotes' and $HOME";
  auto out = pick(current.string(), description, chosen);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, base64Encode(asBytes(chosen)));
  auto decoded = decodeFolderPickerOutput(*out);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, chosen);

  // The folder and the description travel in the environment only.
  for (const auto& word : seen.argv) {
    EXPECT_EQ(word.find(current.string()), std::string::npos);
    EXPECT_EQ(word.find(description), std::string::npos);
  }
  EXPECT_EQ(seen.argv.front(), "/bin/sh");
  EXPECT_EQ(seen.environment, (std::vector<std::string>{"PELICOVE_CURRENT_DIR=" + current.string(),
                                                        "PELICOVE_FOLDER_DESC=" + description}));
  EXPECT_EQ(argsOf("zenity"),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=" + description,
                                      "--filename=" + current.string() + "/"}));
  EXPECT_FALSE(fs::exists(tmp.path() / "kdialog.args"));
}

TEST_F(FolderPickerScript, KdialogWhenZenityIsMissingAndAMissingCurrentFolder) {
  install("kdialog");
  auto out = pick((tmp.path() / "gone").string(), "Choose", "/srv/photos");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, base64Encode(asBytes(std::string("/srv/photos"))));
  const auto args = argsOf("kdialog");
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "--title");
  EXPECT_EQ(args[1], "Choose");
  EXPECT_EQ(args[2], "--getexistingdirectory");
  EXPECT_NE(args[3], (tmp.path() / "gone").string());  // starts where it can
}

TEST_F(FolderPickerScript, CancelIsNothingAndFailuresAreErrors) {
  install("zenity");
  auto cancelled = pick(tmp.path().string(), "d", "/ignored", 1);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, "");
  auto broken = pick(tmp.path().string(), "d", "/ignored", 5);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "/bin/sh: exit status 5");
}

TEST_F(FolderPickerScript, WithoutADialogTheChooserFails) {
  auto out = pick(tmp.path().string(), "d", "/x");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            "/bin/sh: exit status 127 (no folder dialog: neither zenity nor kdialog is installed)");
}

}  // namespace
}  // namespace pelicove::platform
