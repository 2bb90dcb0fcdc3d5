/*
 * Maps an external TCP port to this machine by building one PowerShell script and running it as a
 * child process. The caller's ports and description are written into the script's text, which
 * finds the local address itself and tries the ports in the order given. The first success writes
 * the external address and port, joined by a bar, and ends with status 0. That text goes back to
 * the caller unparsed, and every other ending becomes an empty result.
 */
#include "platform/windows/upnp.h"

#include "platform/upnp.h"
#include "platform/windows/powershell_literal.h"

namespace pelicove::platform {
namespace {

// Exit codes: 2 no default route, 3 no usable address on its interface, 4 no UPnP device,
// 5 no port taken. The ports come in as numbers and the description as a single-quoted literal.
std::string mappingScript(int internalPort, const std::vector<int>& externalPorts,
                          const std::string& description) {
  // Ports 8080 and 8081 become "8080,8081", which the script wraps in @( ) so that even a single
  // port is looped over as an array.
  std::string ports;
  for (int p : externalPorts) ports += (ports.empty() ? "" : ",") + std::to_string(p);
  // Goes into the Add call as a complete argument, so nothing may add quotes around it there.
  const std::string quoted = win::powerShellLiteral(description);
  return "$ErrorActionPreference = 'Stop'; "
         "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -AddressFamily IPv4 "
         "-ErrorAction SilentlyContinue | Sort-Object { $_.RouteMetric + $_.InterfaceMetric } | "
         "Select-Object -First 1; "
         "if (-not $r) { exit 2 }; "
         "$a = Get-NetIPAddress -InterfaceIndex $r.ifIndex -AddressFamily IPv4 "
         "-ErrorAction SilentlyContinue | Where-Object { $_.IPAddress -notlike '169.254.*' } | "
         "Select-Object -First 1; "
         "if (-not $a) { exit 3 }; "
         "$c = $null; "
         "try { $c = (New-Object -ComObject HNetCfg.NATUPnP).StaticPortMappingCollection } "
         "catch { }; "
         "if (-not $c) { exit 4 }; "
         "foreach ($p in @(" +
         ports +
         ")) { "
         "try { $m = $c.Add($p, 'TCP', " +
         std::to_string(internalPort) + ", $a.IPAddress, $true, " + quoted +
         "); "
         "if ($m) { [Console]::Out.Write([string]$m.ExternalIPAddress + '|' + "
         "[string]$m.ExternalPort); exit 0 } } catch { } }; "
         "exit 5";
}

}  // namespace

std::optional<std::string> addUpnpTcpMappingVia(const CommandRunner& run, int internalPort,
                                                const std::vector<int>& externalPorts,
                                                const std::string& description,
                                                std::chrono::milliseconds limit) {
  // Without ports the script could only end with status 5, so no process is started for it.
  if (externalPorts.empty()) return std::nullopt;
  ChildRequest request{{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                        mappingScript(internalPort, externalPorts, description)},
                       {},
                       limit,
                       4096};
  ChildResult result = run(request);
  // The script's statuses 2 to 5 are not told apart here: the caller learns only that there is no
  // mapping.
  if (!result.exitedWith(0)) return std::nullopt;
  return std::move(result.out);
}

// The same mapping with runChild as the runner, so the script really is started.
std::optional<std::string> addUpnpTcpMapping(int internalPort,
                                             const std::vector<int>& externalPorts,
                                             const std::string& description,
                                             std::chrono::milliseconds limit) {
  return addUpnpTcpMappingVia(runChild, internalPort, externalPorts, description, limit);
}

}  // namespace pelicove::platform
