#include "firewall/firewall_rule.h"

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"
#include "runtime/config.h"

namespace pelicove {

platform::FirewallRule firewallRuleFor(const std::string& executable) {
  return {kFirewallRuleName, executable, kFirewallPorts};
}

std::filesystem::path firewallMarkerPath(const std::filesystem::path& dataDir) {
  return dataDir / "firewall-rule.json";
}

bool firewallMarkerMatches(const std::filesystem::path& dataDir, const std::string& executable) {
  if (executable.empty()) return false;
  auto text = platform::readFile(firewallMarkerPath(dataDir));
  if (!text) return false;
  auto marker = json::decode<firewallMarker>(*text);
  if (!marker) return false;
  return marker->ConfigVersion == kFirewallConfigVersion &&
         equalFoldAscii(cleanPath(marker->ExePath), executable) &&
         marker->LocalPorts == kFirewallPorts;
}

void writeFirewallMarker(const std::filesystem::path& dataDir, const std::string& executable) {
  if (executable.empty()) return;
  const firewallMarker marker{kFirewallConfigVersion, executable, kFirewallPorts};
  (void)platform::makeDirs(dataDir, 0700);
  (void)platform::atomicWriteFile(firewallMarkerPath(dataDir), json::encodeIndented(marker), 0600);
}

Result<bool> firewallRuleInstalled(const FirewallHost& host) {
  const std::string executable = host.executablePath();
  if (executable.empty()) return fail("cannot determine executable path");
  auto output = host.inspect(firewallRuleFor(executable));
  if (!output) return output.takeError();
  const std::string_view answer = trimOutput(*output);
  if (answer == "OK") return true;
  if (answer == "STALE" || answer == "MISSING") return false;
  if (answer == "CHECKERROR") return fail("Windows Firewall inspection unavailable");
  return fail("unexpected firewall check result");
}

void checkFirewallRuleForUI(FirewallAccess& a) {
  const FirewallHost& host = a.firewall;
  bool present = false;
  auto installed = firewallRuleInstalled(host);
  if (!installed) {
    present = firewallMarkerMatches(a.dataDir, host.executablePath());
    logf("firewall rule check: %s; the marker says the rule is %s", installed.error().c_str(),
         present ? "present" : "missing");
  } else if (*installed) {
    present = true;
    writeFirewallMarker(a.dataDir, host.executablePath());
  }
  {
    MutexLock lock(a.mu);
    a.firewallMissing = !present;
  }
  refresh(a.board);
}

void requestFirewallElevation(FirewallAccess& a) {
  const FirewallHost& host = a.firewall;
  const std::string executable = host.executablePath();
  if (executable.empty()) return;
  const platform::ElevationResult r = host.requestElevation(executable);
  if (r.shellResult <= 32) {
    logf("firewall elevation request failed: ShellExecute=%d", r.shellResult);
    return;
  }
  if (r.exitCode && *r.exitCode != 0) {
    logf("firewall installation failed: exit code %d%s%s", *r.exitCode,
         r.reason.empty() ? "" : ": ", r.reason.c_str());
  } else if (r.exitCode && !host.elevatedInstanceWritesMarker) {
    writeFirewallMarker(a.dataDir, executable);
  }
}

void enableFirewallAccess(FirewallAccess& a) {
  const FirewallHost& host = a.firewall;
  requestFirewallElevation(a);
  for (int attempt = 0; attempt < host.pollAttempts; ++attempt) {
    if (!a.life.sleepUnlessShuttingDown(host.pollInterval)) return;
    auto installed = firewallRuleInstalled(host);
    if (installed && *installed) {
      writeFirewallMarker(a.dataDir, host.executablePath());
      {
        MutexLock lock(a.mu);
        a.firewallMissing = false;
      }
      refresh(a.board);
      return;
    }
  }
  checkFirewallRuleForUI(a);
}

int installFirewallRule(const FirewallHost& host, const std::filesystem::path& dataDir,
                        std::string* why) {
  const std::string executable = host.executablePath();
  if (executable.empty()) {
    if (why != nullptr) *why = "cannot determine executable path";
    return 2;
  }
  if (auto st = host.install(firewallRuleFor(executable)); !st) {
    if (why != nullptr) *why = st.error();
    return 3;
  }
  if (host.elevatedInstanceWritesMarker) writeFirewallMarker(dataDir, executable);
  return 0;
}

int installFirewallRule(std::string* why) {
  const Config config = Config::fromEnvironment(platform::processEnvironment());
  return installFirewallRule(productionFirewallHost(config), localDataDir(config), why);
}

}  // namespace pelicove
