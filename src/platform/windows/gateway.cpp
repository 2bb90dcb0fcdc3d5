/*
 * Asks a fixed PowerShell query for the default route through a command runner, then has a shared
 * parser check the printed text; a run that does not exit with 0 gives an empty string.
 */
#include "platform/windows/gateway.h"

#include <chrono>

#include "platform/gateway.h"
#include "platform/gateway_output.h"

namespace pelicove::platform {
namespace {

constexpr std::chrono::milliseconds kLimit{1200};

// SilentlyContinue overrides Stop for the route query, so without a default route nothing is
// printed. The smallest sum wins: metrics 0 + 25 come before 5 + 50.
constexpr const char* kScript =
    "$ErrorActionPreference = 'Stop'; "
    "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -AddressFamily IPv4 "
    "-ErrorAction SilentlyContinue | Sort-Object { $_.RouteMetric + $_.InterfaceMetric } | "
    "Select-Object -First 1; "
    "if ($r) { [Console]::Out.Write($r.NextHop) }";

}  // namespace

std::string defaultIPv4GatewayVia(const CommandRunner& run) {
  ChildRequest request{
      {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", kScript}, {}, kLimit, 4096};
  const ChildResult result = run(request);
  if (!result.exitedWith(0)) return {};
  return gatewayFromCommandOutput(result.out);
}

std::string defaultIPv4Gateway() {
  return defaultIPv4GatewayVia(runChild);
}

}  // namespace pelicove::platform
