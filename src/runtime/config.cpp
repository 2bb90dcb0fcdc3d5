#include "runtime/config.h"

#include <charconv>

#include "base/utf8_path.h"
#include "platform/system.h"
#include "runtime/user_dirs.h"

namespace pelicove {
namespace {

// A million terabytes: far above any disk, far below an overflow of the byte counts.
constexpr int64_t kMaxReserveMB = 1'000'000'000'000;

std::string lookup(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// A whole number of megabytes (1,000,000 bytes) in bytes; nothing for anything else, so a typo
// keeps the default reserve rather than none.
std::optional<int64_t> megabytes(const std::string& text) {
  constexpr int64_t kMB = 1'000'000;
  int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || at != end || n < 0 || n > kMaxReserveMB) return {};
  return n * kMB;
}

}  // namespace

Config Config::fromEnvironment(const std::map<std::string, std::string>& env) {
  return fromEnvironment(env, platform::followsFreedesktop());
}

Config Config::fromEnvironment(const std::map<std::string, std::string>& env, bool freedesktop) {
  Config c;
  // Windows names the home folder USERPROFILE; HOME there is set only by POSIX layers.
  const std::string home = lookup(env, "HOME");
  c.home = pathFromUtf8(home.empty() ? lookup(env, "USERPROFILE") : home);
  c.localAppData = lookup(env, "LOCALAPPDATA");
  // A relative XDG_CONFIG_HOME is invalid by the base directory rules and is ignored.
  const std::filesystem::path xdg = pathFromUtf8(lookup(env, "XDG_CONFIG_HOME"));
  c.userConfigDir = xdg.is_absolute() ? xdg : c.home / ".config";
  c.serviceURL = lookup(env, "PELICOVE_SERVICE_URL");
  if (c.serviceURL.empty()) c.serviceURL = PELICOVE_DEFAULT_SERVICE_URL;
  c.caFile = lookup(env, "PELICOVE_CA_FILE");
  // Whether a display is there is the window front end's question: Windows has no DISPLAY.
  c.headless = lookup(env, "PELICOVE_HEADLESS") == "1";
  c.portMapping = lookup(env, "PELICOVE_PORT_MAPPING") != "0";
  c.autostart = lookup(env, "PELICOVE_AUTOSTART") != "0";
  c.freeSpaceReserve = megabytes(lookup(env, "PELICOVE_FREE_SPACE_RESERVE_MB"));
  if (freedesktop) {
    // Relative base directories are invalid by the same rules and ignored too.
    const std::filesystem::path data = pathFromUtf8(lookup(env, "XDG_DATA_HOME"));
    c.dataHome = data.is_absolute() ? data : c.home / ".local" / "share";
    c.picturesDir = userPicturesDir(c.userConfigDir, c.home, lookup(env, "XDG_PICTURES_DIR"))
                        .value_or(std::filesystem::path());
    c.startAtLoginChoice = true;
  }
  return c;
}

std::filesystem::path localDataDir(const Config& config) {
  if (!config.localAppData.empty()) return pathFromUtf8(config.localAppData) / "Pelicove";
  if (!config.dataHome.empty()) return config.dataHome / "pelicove";
  return config.home / "AppData" / "Local" / "Pelicove";
}

std::filesystem::path earlierDataDir(const Config& config) {
  if (!config.localAppData.empty() || config.dataHome.empty() || config.home.empty()) return {};
  auto earlier = config.home / "AppData" / "Local" / "Pelicove";
  if (earlier.lexically_normal() == localDataDir(config).lexically_normal()) return {};
  return earlier;
}

std::filesystem::path defaultSaveFolder(const Config& config) {
  return (config.picturesDir.empty() ? config.home / "Pictures" : config.picturesDir) / "Pelicove";
}

}  // namespace pelicove
