// Executable path, host name, configuration folder and the desktop autostart entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error_text.h"
#include "platform/system.h"

extern char** environ;

namespace pelicove::platform {
namespace {

// A string value of a desktop entry: a backslash becomes two, and a line break or tab in the text
// cannot start a new key.
std::string stringValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\r':
        value += "\\r";
        break;
      case '\t':
        value += "\\t";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// Quotes one Exec argument: the quoting rule escapes ", `, $ and \ inside double quotes and
// doubles %; then, because Exec is a string value, the string escapes apply on top.
std::string execValue(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return stringValue(quoted);
}

void makeDir(const std::filesystem::path& dir, mode_t mode) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return;
  makeDir(dir.parent_path(), 0700);
  ::mkdir(dir.c_str(), mode);
}

bool writeWhole(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::filesystem::path autoStartEntry(const std::filesystem::path& configDir) {
  return configDir / "autostart" / "pelicove.desktop";
}

}  // namespace

Result<std::filesystem::path> executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return fail("executable path: " + errorText(ec));
  return path;
}

Result<std::string> hostName() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return fail("host name: " + errorText(errno));
  return std::string(buf.data());
}

std::string computerName() {
  auto name = hostName();
  if (!name || name->empty()) return "Windows PC";
  return *name;
}

void ensureAutoStart(const std::filesystem::path& configDir, const std::filesystem::path& exe) {
  if (exe.empty()) return;
  makeDir(configDir, 0700);
  const auto target = autoStartEntry(configDir);
  const auto dir = target.parent_path();
  makeDir(dir, 0755);
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Pelicove\n"
      "Exec=" +
      execValue(exe.string()) +
      "\n"
      // The desktop skips the entry once the program is gone (removed, or the build deleted):
      // the entry is the user's and stays when the package goes.
      "TryExec=" +
      stringValue(exe.string()) +
      "\n"
      "X-GNOME-Autostart-enabled=true\n";
  auto tmp = target;
  tmp += ".tmp";
  if (!writeWhole(tmp, entry, 0644) || std::rename(tmp.c_str(), target.c_str()) != 0)
    ::unlink(tmp.c_str());
}

void removeAutoStart(const std::filesystem::path& configDir) {
  ::unlink(autoStartEntry(configDir).c_str());
}

bool followsFreedesktop() {
  return true;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

}  // namespace pelicove::platform
