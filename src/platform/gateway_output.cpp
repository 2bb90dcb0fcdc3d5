/*
 * The trimmed output is parsed to four bytes and printed again from them, so unparsed helper text
 * never reaches the caller.
 */
#include "platform/gateway_output.h"

#include "base/text.h"
#include "platform/ip_text.h"

namespace pelicove::platform {

std::string gatewayFromCommandOutput(std::string_view output) {
  auto ip = parseIPv4Text(trimSpace(output));
  if (!ip || *ip == std::array<uint8_t, 4>{}) return {};
  return ipv4Text(*ip);
}

}  // namespace pelicove::platform
