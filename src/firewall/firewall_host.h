// What the firewall check and installation reach the system through, replaceable in tests: the
// program's path, the inspection, the installation and the elevated second instance. The record
// starts as stand-ins that change nothing (no executable, an inspection and an installation that
// fail, an elevation that starts nothing); start-up installs productionFirewallHost(), tests
// their own, so no test reaches the machine's firewall.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/firewall.h"
#include "runtime/config.h"

namespace pelicove {

struct FirewallHost {
  // The executable path: absolute and cleaned; empty when it cannot be determined.
  std::function<std::string()> executablePath = [] { return std::string(); };
  // The inspection's output ("OK", "STALE", "MISSING", "CHECKERROR", perhaps with white space or
  // a byte-order mark first),
  // or why the inspection program did not answer.
  std::function<Result<std::string>(const platform::FirewallRule&)> inspect =
      [](const platform::FirewallRule&) -> Result<std::string> {
    return fail("firewall inspection is not available");
  };
  // Deletes any rule of the name, then adds the rule.
  std::function<Status(const platform::FirewallRule&)> install =
      [](const platform::FirewallRule&) -> Status {
    return fail("firewall installation is not available");
  };
  // Starts `<executable> --install-firewall` elevated.
  std::function<platform::ElevationResult(const std::string& executable)> requestElevation =
      [](const std::string&) { return platform::ElevationResult{}; };
  // The elevated instance writes the marker into this user's data folder (Windows); else the
  // requesting instance writes it when the elevated one reports success.
  bool elevatedInstanceWritesMarker = true;
  // The watch for the rule after an elevation request: attempts, each after the interval.
  std::chrono::milliseconds pollInterval{500};
  int pollAttempts = 60;
};

// The platform's: Config::executable when set (tests), else the running program's path; the
// inspection within 4 seconds; the elevation waits at most 5 minutes for the user and the rule.
FirewallHost productionFirewallHost(const Config& config);

// The path of the running program (or reported, when given), made absolute (when that fails,
// as reported) and cleaned; empty when it cannot be determined.
std::string currentExecutablePath(const std::filesystem::path& reported = {});

}  // namespace pelicove
