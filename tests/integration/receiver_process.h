// The real receiver binary as a child process on loopback, for tests that kill and restart it:
// headless, no router probing, the development service as its pairing service, and its terminal
// output in a file so that a killed child never blocks on a full pipe.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devkit_harness.h"

namespace pelicove::testing {

class ReceiverProcess {
 public:
  // root holds the receiver's home, data and config folders; they survive restarts.
  ReceiverProcess(std::filesystem::path root, std::vector<std::string> env)
      : root_(std::move(root)), env_(std::move(env)) {}
  ~ReceiverProcess() { kill(SIGKILL); }

  std::filesystem::path dataDir() const { return root_ / "local" / "Pelicove"; }
  std::filesystem::path saveDir() const { return root_ / "home" / "Pictures" / "Pelicove"; }

  // Standard error goes to the output file as well (by default it is the test's own).
  void captureStandardError() { captureStandardError_ = true; }

  // Starts the binary and waits until it listens (or ends); returns its IPv4 port.
  std::optional<int> start() {
    std::filesystem::create_directories(root_);
    // Two receivers may share the root (and so the data folder); their outputs must not.
    static int objects = 0;
    if (id_ == 0) id_ = ++objects;
    outFile_ = root_ / ("out-" + std::to_string(id_) + "-" + std::to_string(++starts_) + ".txt");
    const auto outFile = outFile_;
    const bool captureStandardError = captureStandardError_;
    std::vector<std::string> env = {
        "HOME=" + (root_ / "home").string(),
        "LOCALAPPDATA=" + (root_ / "local").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "PELICOVE_HEADLESS=1",
        "PELICOVE_PORT_MAPPING=0",
    };
    env.insert(env.end(), env_.begin(), env_.end());
    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<char*> argv{const_cast<char*>(PELICOVE_BINARY), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      if (captureStandardError) ::dup2(out, 2);
      ::execve(PELICOVE_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    static constexpr std::string_view kListening = "listening on port ";
    std::optional<int> port;
    waitUntil(
        [&] {
          std::string text = std::filesystem::exists(outFile) ? readFile(outFile) : "";
          const size_t at = text.find(kListening);
          if (at != std::string::npos) {
            const size_t digits = at + kListening.size();
            if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
              port = std::atoi(text.c_str() + digits);
          }
          return port.has_value() || !running();
        },
        20s);
    return port;
  }

  // Waits until the current run printed text.
  bool waitOutput(const std::string& text) {
    return waitUntil(
        [&] {
          return std::filesystem::exists(outFile_) &&
                 readFile(outFile_).find(text) != std::string::npos;
        },
        20s);
  }

  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  // How the last run ended: its exit status, or 128 + the signal that ended it.
  int exitStatus() const {
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  std::filesystem::path root_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  int status_ = 0;
  int id_ = 0;
  int starts_ = 0;
  bool captureStandardError_ = false;
  std::filesystem::path outFile_;
};

}  // namespace pelicove::testing
