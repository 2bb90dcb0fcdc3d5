// The inbound firewall rule that lets phones on the local network reach the listeners.
// A check once the window is up sets FirewallAccess::firewallMissing (the window then offers "Allow
// Local Network Access"); the button asks for an elevated second instance that replaces the rule
// ("--install-firewall") and watches for it. The marker "firewall-rule.json" records the last
// rule this program installed or saw and decides when the firewall cannot be inspected.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/mutex.h"
#include "base/result.h"
#include "firewall/firewall_host.h"
#include "runtime/lifecycle.h"
#include "status/status_board.h"

namespace pelicove {

inline constexpr const char* kFirewallRuleName = "Pelicove Direct";
// The IPv4 range, a comma, the IPv6 range (Config's production ports).
inline constexpr const char* kFirewallPorts = "45873-45883,45973-45983";
inline constexpr int kFirewallConfigVersion = 2;

struct firewallMarker {
  int64_t ConfigVersion = 0;
  std::string ExePath;
  std::string LocalPorts;
};

template <class V>
void fields(V& v, firewallMarker& t) {
  v("configVersion", t.ConfigVersion);
  v("exePath", t.ExePath);
  v("localPorts", t.LocalPorts);
}

// The rule for the executable: name, program, ports.
platform::FirewallRule firewallRuleFor(const std::string& executable);

// The data directory joined with "firewall-rule.json".
std::filesystem::path firewallMarkerPath(const std::filesystem::path& dataDir);
// The marker can be read and parsed, its version is 2, its path (cleaned) equals executable
// without regard to case, and its ports are exactly kFirewallPorts. Never for an empty path.
bool firewallMarkerMatches(const std::filesystem::path& dataDir, const std::string& executable);
// Writes the marker for executable (nothing when it is empty), making the data directory (0700)
// first; every error is ignored.
void writeFirewallMarker(const std::filesystem::path& dataDir, const std::string& executable);

// True or false from the inspection; an error when the firewall could not be inspected:
// "cannot determine executable path", the inspection's own failure (a time-out), "Windows
// Firewall inspection unavailable" (CHECKERROR) or "unexpected firewall check result".
Result<bool> firewallRuleInstalled(const FirewallHost& host);

// The firewall as the window sees it: the host's operations, the data folder that holds the
// marker, and whether phones are kept out. mu is taken alone.
class FirewallAccess {
 public:
  FirewallAccess(const FirewallHost& host, const std::filesystem::path& folder,
                 StatusBoard& statusBoard, Lifecycle& lifecycle)
      : firewall(host), dataDir(folder), board(statusBoard), life(lifecycle) {}
  FirewallAccess(const FirewallAccess&) = delete;
  FirewallAccess& operator=(const FirewallAccess&) = delete;

  const FirewallHost& firewall;
  const std::filesystem::path& dataDir;
  StatusBoard& board;
  Lifecycle& life;

  Mutex mu;
  // The firewall lets no phone reach the listeners; the window then offers to allow it.
  bool firewallMissing GUARDED_BY(mu) = false;
};

// The check the window starts once it is shown: the inspection, or the marker when the
// inspection fails; sets firewallMissing and repaints.
void checkFirewallRuleForUI(FirewallAccess& a) EXCLUDES(a.mu);
// Starts the elevated instance; a refusal is logged ("firewall elevation request failed:
// ShellExecute=%d"). Where the elevated instance cannot write this user's marker, the marker is
// written here once it reports success.
void requestFirewallElevation(FirewallAccess& a) EXCLUDES(a.mu);
// The button: the elevation request, then up to pollAttempts inspections pollInterval apart; the
// first that finds the rule writes the marker, clears firewallMissing and repaints. Without one,
// the check of checkFirewallRuleForUI. Ends early once the receiver shuts down.
void enableFirewallAccess(FirewallAccess& a) EXCLUDES(a.mu);

// The elevated instance ("--install-firewall" in first position): the exit code 0 (rule
// replaced, marker written where this instance shares the user's data folder), 2 (no executable
// path) or 3 (the rule could not be added). Nothing else happens: no log, no folders.
// why, when given, receives the reason of a 2 or 3.
int installFirewallRule(const FirewallHost& host, const std::filesystem::path& dataDir,
                        std::string* why = nullptr);
// The same with the platform's host and the data directory of the process environment.
int installFirewallRule(std::string* why = nullptr);

}  // namespace pelicove
