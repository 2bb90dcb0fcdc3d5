// Everything a test needs to vary: folders, ports, service address, time-outs. The entry point
// fills it from the build settings and the environment; tests build one directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pelicove {

struct Config {
  using Seconds = std::chrono::seconds;

  std::filesystem::path home;           // the user's home folder
  std::string localAppData;             // value of LOCALAPPDATA; empty when unset
  std::filesystem::path userConfigDir;  // autostart entry and the data-protection key live here
  std::filesystem::path executable;     // empty: ask the platform
  // Where the data folder and the default save folder go when LOCALAPPDATA is unset; when empty,
  // as on Windows, home/AppData/Local and home/Pictures. Linux fills them from the desktop's
  // base directories.
  std::filesystem::path dataHome;     // the data folder is dataHome/pelicove
  std::filesystem::path picturesDir;  // the default save folder is picturesDir/Pelicove
  // The autostart entry follows the user's "Start at login" setting; false: it is written at
  // every start, as on Windows.
  bool startAtLoginChoice = false;

  std::string listenAddress4 = "0.0.0.0";
  std::string listenAddress6 = "::";
  int portFirst4 = 45873;
  int portLast4 = 45883;
  int portFirst6 = 45973;
  int portLast6 = 45983;

  std::string serviceURL;
  std::string caFile;          // extra trusted roots (PEM), empty for none
  bool headless = false;       // no window and no tray
  bool portMapping = true;     // ask the router for public mappings (UPnP, NAT-PMP)
  std::string gatewayAddress;  // NAT-PMP server; empty: the default route's next hop
  int natPMPPort = 5351;
  // Write the desktop's autostart entry at every start; false removes one found instead (a
  // service manager that starts the receiver would otherwise get a second one at login).
  bool autostart = true;
  // Bytes kept free on the volume of the data folder and of each save folder; unset: the larger
  // of 1 GiB and 1 % of the volume (receive/free_space.h).
  std::optional<int64_t> freeSpaceReserve;

  Seconds handshakeTimeout{15};
  Seconds manualIdle{75};
  Seconds autoPLV5Idle{600};
  Seconds trustedIdle{90};
  Seconds clockSkew{300};

  // The update policy: its download page must lie on productDomain; downloadPage is opened when
  // the policy gives none that may be. desktopOpener opens an address on Linux.
  std::string productDomain = PELICOVE_PRODUCT_DOMAIN;
  std::string downloadPage = PELICOVE_DOWNLOAD_PAGE;
  std::string desktopOpener = "xdg-open";
  // The automatic relay polling's pause between passes.
  std::chrono::milliseconds autoRelayPollEvery{3'000};
  Seconds updateFirstCheck{2};
  Seconds updateCheckEvery{6 * 3600};

  // Reads PELICOVE_SERVICE_URL, PELICOVE_CA_FILE, PELICOVE_HEADLESS, PELICOVE_PORT_MAPPING,
  // PELICOVE_AUTOSTART, PELICOVE_FREE_SPACE_RESERVE_MB, LOCALAPPDATA, HOME (USERPROFILE when HOME
  // is unset or empty), XDG_CONFIG_HOME, DISPLAY and WAYLAND_DISPLAY from env, as UTF-8; where the
  // desktop follows freedesktop.org (platform::followsFreedesktop), also XDG_DATA_HOME and the
  // pictures folder (user-dirs.dirs, else XDG_PICTURES_DIR).
  static Config fromEnvironment(const std::map<std::string, std::string>& env);
  // The same for a desktop that follows freedesktop.org or not, whatever this system is.
  static Config fromEnvironment(const std::map<std::string, std::string>& env, bool freedesktop);
};

// The data directory: LOCALAPPDATA/Pelicove when LOCALAPPDATA is set and not empty; else
// dataHome/pelicove, or home/AppData/Local/Pelicove when dataHome is empty.
std::filesystem::path localDataDir(const Config& config);
// Where earlier builds kept the data folder on this desktop (home/AppData/Local/Pelicove), when
// it is not the data folder itself: empty with LOCALAPPDATA set, with no dataHome or no home.
std::filesystem::path earlierDataDir(const Config& config);
// picturesDir/Pelicove, or home/Pictures/Pelicove when picturesDir is empty.
std::filesystem::path defaultSaveFolder(const Config& config);

}  // namespace pelicove
