// Windows Firewall: the inspection is one PowerShell run over HNetCfg.FwPolicy2 that prints a
// token, the installation two netsh runs, the elevation the shell's "runas".
#include "platform/firewall.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "base/text.h"
#include "platform/windows/argv_quoting.h"
#include "platform/windows/powershell_literal.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

// netsh is quick, but a policy with thousands of rules takes it a while.
constexpr std::chrono::milliseconds kNetshLimit{60'000};
// A token is all the inspection prints; anything longer is not read.
constexpr size_t kInspectionOutput = 4096;

// netsh writes its reasons to standard output ("The requested operation requires elevation"):
// they are told as standard error would be.
Status netshStatus(const ChildRequest& request, ChildResult result) {
  if (result.err.empty()) result.err = result.out;
  return childStatus(request, result);
}

// Errors are terminating, so a failure in the checks prints CHECKERROR rather than a verdict on
// half the rule. Rules.Item throws when no rule has the name. The rule's program may be written
// relative or with "..": it is made a full path before it is compared with the receiver's own.
// The name and the program are literals, so a quote in a folder name cannot end them.
std::string inspectionScript(const FirewallRule& rule) {
  std::string portChecks;
  for (const auto& r : firewallPortRanges(rule.ports)) {
    portChecks += " -and ($ports -contains " + win::powerShellLiteral(r) + ")";
  }
  return "$ErrorActionPreference = 'Stop'; "
         "try { $policy = New-Object -ComObject HNetCfg.FwPolicy2 } "
         "catch { [Console]::Out.Write('CHECKERROR'); exit 0 }; "
         "$rule = $null; "
         "try { $rule = $policy.Rules.Item(" +
         win::powerShellLiteral(rule.name) +
         ") } catch { }; "
         "if (-not $rule) { [Console]::Out.Write('MISSING'); exit 0 }; "
         "try { "
         "$ports = @(([string]$rule.LocalPorts -replace '\\s', '') -split ','); "
         "$app = $rule.ApplicationName; "
         "try { $app = [IO.Path]::GetFullPath($app) } catch { }; "
         "$ok = $rule.Enabled -and ($rule.Direction -eq 1) -and ($rule.Action -eq 1) -and "
         "($rule.Protocol -eq 6) -and (($rule.Profiles -band 7) -eq 7) -and "
         "([string]::Equals([string]$app, " +
         win::powerShellLiteral(rule.program) + ", [StringComparison]::OrdinalIgnoreCase))" +
         portChecks +
         "; "
         "if ($ok) { [Console]::Out.Write('OK') } else { [Console]::Out.Write('STALE') } "
         "} catch { [Console]::Out.Write('CHECKERROR') }";
}

}  // namespace

FirewallTools systemFirewallTools() {
  return {runChild, {}};
}

Result<std::string> inspectFirewallRule(const FirewallRule& rule, const FirewallTools& tools,
                                        std::chrono::milliseconds limit) {
  ChildRequest request{
      {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", inspectionScript(rule)},
      {},
      limit,
      kInspectionOutput};
  ChildResult result = tools.run(request);
  if (auto st = childStatus(request, result); !st) return st.takeError();
  return std::string(trimSpace(result.out));
}

Status replaceFirewallRule(const FirewallRule& rule, const FirewallTools& tools) {
  // There may be nothing to delete ("No rules match the specified criteria.", exit status 1).
  const ChildRequest remove{
      {"netsh.exe", "advfirewall", "firewall", "delete", "rule", "name=" + rule.name},
      {},
      kNetshLimit};
  (void)tools.run(remove);
  const ChildRequest add{{"netsh.exe", "advfirewall", "firewall", "add", "rule",
                          "name=" + rule.name, "dir=in", "action=allow", "program=" + rule.program,
                          "enable=yes", "profile=any", "protocol=TCP", "localport=" + rule.ports},
                         {},
                         kNetshLimit};
  return netshStatus(add, tools.run(add));
}

// The shell returns once the user has answered the prompt and the elevated instance has
// started; its end is not waited for (the caller watches for the rule instead).
ElevationResult runElevated(const std::string& program, const std::vector<std::string>& arguments,
                            const CommandRunner&, std::chrono::milliseconds) {
  std::vector<std::wstring> argv{L"program"};
  for (const auto& a : arguments) argv.push_back(win::wideOf(a));
  auto line = win::commandLineOf(argv);
  if (program.empty() || !line) return {0, std::nullopt, ""};
  // Only what follows the stand-in program name: the shell takes the program on its own.
  const std::wstring parameters = line->substr(std::wstring(L"program").size());
  const std::wstring file = win::wideOf(program);

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const BOOL started = ShellExecuteExW(&info);
  const DWORD err = started ? ERROR_SUCCESS : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();

  if (started) return {42, std::nullopt, ""};
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {2, std::nullopt, ""};
    case ERROR_CANCELLED:
    case ERROR_ACCESS_DENIED:
      return {5, std::nullopt, ""};
    default:
      return {0, std::nullopt, win::windowsErrorText(err)};
  }
}

// The elevated instance is the same user with the same LOCALAPPDATA.
bool elevatedInstanceSharesDataFolder() {
  return true;
}

}  // namespace pelicove::platform
