/*
 * Turns a device's reported mapping into a candidate, or into nothing as soon as one check on the
 * text fails.
 */
#include <charconv>

#include "base/text.h"
#include "network/ip_address.h"
#include "network/upnp.h"

namespace pelicove {

std::optional<Candidate> upnpMappingFromOutput(std::string_view output) {
  output = trimSpace(output);
  size_t bar = output.find('|');
  if (bar == std::string_view::npos || output.find('|', bar + 1) != std::string_view::npos)
    return std::nullopt;
  auto ip = parseIP(trimSpace(output.substr(0, bar)));
  if (!ip || !isPublicIPv4(*ip)) return std::nullopt;
  std::string_view portText = trimSpace(output.substr(bar + 1));
  // Five characters hold at most 99999, so the number below cannot overflow an int.
  if (portText.empty() || portText.size() > 5 || portText[0] == '+' || portText[0] == '-')
    return std::nullopt;
  int port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // For "80x" from_chars succeeds with 80 and stops at the x; the end check refuses it.
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535)
    return std::nullopt;
  return Candidate{ipText(*ip), port, "tcp-public-map"};
}

}  // namespace pelicove
