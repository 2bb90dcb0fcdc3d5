#include "firewall/firewall_host.h"

#include <system_error>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/system.h"

namespace pelicove {
namespace {

constexpr std::chrono::milliseconds kInspectionLimit{4000};
// pkexec waits for the user's answer and the elevated instance; the Windows shell, too, returns
// only once the user has answered.
constexpr std::chrono::minutes kElevationLimit{5};

}  // namespace

std::string currentExecutablePath(const std::filesystem::path& reported) {
  std::filesystem::path path = reported;
  if (path.empty()) {
    auto exe = platform::executablePath();
    if (!exe) return "";
    path = *exe;
  }
  if (path.empty()) return "";
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return cleanPath(utf8Path(ec ? path : absolute));
}

FirewallHost productionFirewallHost(const Config& config) {
  FirewallHost host;
  host.executablePath = [exe = config.executable] { return currentExecutablePath(exe); };
  host.inspect = [](const platform::FirewallRule& rule) {
    return platform::inspectFirewallRule(rule, platform::systemFirewallTools(), kInspectionLimit);
  };
  host.install = [](const platform::FirewallRule& rule) {
    return platform::replaceFirewallRule(rule, platform::systemFirewallTools());
  };
  host.requestElevation = [](const std::string& executable) {
    return platform::runElevated(executable, {"--install-firewall"}, platform::runChild,
                                 kElevationLimit);
  };
  host.elevatedInstanceWritesMarker = platform::elevatedInstanceSharesDataFolder();
  return host;
}

}  // namespace pelicove
