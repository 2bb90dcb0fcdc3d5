// The host firewall's inbound rule for the receiver's listeners, and the elevated second instance
// that installs it. On Windows: the Windows Firewall rule inspected by one PowerShell run over
// HNetCfg.FwPolicy2 (the rule's name and program written into its script as single-quoted
// literals), replaced by netsh ("delete rule", whose failure is ignored, then "add rule"), and
// the elevation through ShellExecute's "runas". The Linux stand-in:
//
//   inspection  no host firewall active (neither ufw enabled nor firewalld running): present.
//               ufw: `ufw status` lists a rule commented with the rule's name that allows TCP
//               from anywhere to both port ranges ("45873:45883,45973:45983/tcp"). firewalld:
//               a service named after the rule ("pelicove-direct", short name the rule's name)
//               with both ranges, enabled in the default zone. ufw answers only to root, so
//               for a user with ufw enabled the inspection is unavailable.
//   install     with the active tool (ufw, else firewalld): every rule of that name is deleted
//               (failures ignored), then the rule is added; nothing to do when neither is active.
//   elevation   `pkexec <program> <arguments>`; pkexec waits for the elevated instance, which
//               runs as root with root's data folder.
//
// Every tool runs through a CommandRunner (child_process.h) with a time limit, in the C locale
// (its words are read); tests give canned answers, so no test ever reaches the machine's
// firewall.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"

namespace pelicove::platform {

struct FirewallRule {
  std::string name;     // "Pelicove Direct"
  std::string program;  // the executable the rule is for (Windows rules name it)
  std::string ports;    // "45873-45883,45973-45983": ranges of TCP ports, comma-separated
};

struct FirewallTools {
  CommandRunner run;
  // Where ufw says whether it is enabled ("ENABLED=yes"), readable by any user.
  std::filesystem::path ufwConfig;
};
// runChild and the system's files.
FirewallTools systemFirewallTools();

// The inspection's answer as the Windows inspection script prints it: "OK", "STALE" (present but
// not as it should be), "MISSING" or "CHECKERROR" (the firewall cannot be inspected); or why the
// inspection could not run at all (a time-out within limit, a tool that failed).
Result<std::string> inspectFirewallRule(const FirewallRule& rule, const FirewallTools& tools,
                                        std::chrono::milliseconds limit);

// The port ranges of a rule's port list ("45873-45883"), white space removed, empty ones dropped.
std::vector<std::string> firewallPortRanges(std::string_view ports);

// Deletes any rule of the rule's name (failures ignored), then adds the rule. Needs the rights
// the elevated instance has.
Status replaceFirewallRule(const FirewallRule& rule, const FirewallTools& tools);

struct ElevationResult {
  // As the Windows shell's result: above 32 when the elevated instance was started; 2 when the
  // elevation program is missing, 5 when the user declined or was not authorised, 0 when it
  // could not start or took longer than the limit.
  int shellResult = 0;
  // The elevated instance's exit code, when the platform waits for it (pkexec does), and the
  // first line it wrote to standard error.
  std::optional<int> exitCode;
  std::string reason;
};
ElevationResult runElevated(const std::string& program, const std::vector<std::string>& arguments,
                            const CommandRunner& run, std::chrono::milliseconds limit);

// Whether the elevated instance runs as this user, with this user's data folder (Windows), so
// that it writes the marker itself; pkexec's runs as root, so the requesting instance writes it.
bool elevatedInstanceSharesDataFolder();

}  // namespace pelicove::platform
