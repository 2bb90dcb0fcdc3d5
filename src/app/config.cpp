/*
 * Builds a Config from a map of environment variables, reading only that map, and derives the
 * local data directory from the result.
 */
#include "app/config.h"

namespace pelicove {
namespace {

// A variable that is absent and one set to nothing both come back empty, so callers treat them
// alike.
std::string lookup(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

}  // namespace

Config Config::fromEnvironment(const std::map<std::string, std::string>& env) {
  Config c;
  c.home = lookup(env, "HOME");
  c.localAppData = lookup(env, "LOCALAPPDATA");
  std::string xdg = lookup(env, "XDG_CONFIG_HOME");
  c.userConfigDir = !xdg.empty() ? std::filesystem::path(xdg) : c.home / ".config";
  c.serviceURL = lookup(env, "PELICOVE_SERVICE_URL");
  if (c.serviceURL.empty()) c.serviceURL = PELICOVE_DEFAULT_SERVICE_URL;
  c.caFile = lookup(env, "PELICOVE_CA_FILE");
  bool noDisplay = lookup(env, "DISPLAY").empty() && lookup(env, "WAYLAND_DISPLAY").empty();
  c.headless = lookup(env, "PELICOVE_HEADLESS") == "1" || noDisplay;
  // On unless the value is exactly "0": unset, empty and "false" all leave it on. The autostart
  // switch follows the same rule.
  c.portMapping = lookup(env, "PELICOVE_PORT_MAPPING") != "0";
  c.autostart = lookup(env, "PELICOVE_AUTOSTART") != "0";
  return c;
}

std::filesystem::path localDataDir(const Config& config) {
  if (!config.localAppData.empty()) return std::filesystem::path(config.localAppData) / "Pelicove";
  return config.home / "AppData" / "Local" / "Pelicove";
}

}  // namespace pelicove
