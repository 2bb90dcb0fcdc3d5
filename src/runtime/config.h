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
  // is unset or empty), XDG_CONFIG_HOME, DISPLAY and WAYLAND_DISPLAY from env, as UTF-8.
  static Config fromEnvironment(const std::map<std::string, std::string>& env);
};

// The data directory: LOCALAPPDATA/Pelicove, or home/AppData/Local/Pelicove when LOCALAPPDATA is
// unset or empty.
std::filesystem::path localDataDir(const Config& config);

}  // namespace pelicove
