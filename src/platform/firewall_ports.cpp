// The port list both systems' rules are written from and read back against.
#include <cctype>

#include "platform/firewall.h"

namespace pelicove::platform {

std::vector<std::string> firewallPortRanges(std::string_view ports) {
  std::vector<std::string> ranges;
  std::string current;
  for (char c : ports) {
    if (c == ',') {
      if (!current.empty()) ranges.push_back(current);
      current.clear();
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      current += c;
    }
  }
  if (!current.empty()) ranges.push_back(current);
  return ranges;
}

}  // namespace pelicove::platform
