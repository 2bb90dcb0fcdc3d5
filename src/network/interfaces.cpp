/*
 * Turns the platform's raw address bytes into IPAddress values, telling the family by length
 * alone: 4 bytes make IPv4, 16 make IPv6, and an address of another length is dropped while its
 * interface stays listed.
 */
#include "network/interfaces.h"

#include <algorithm>

#include "platform/net_interfaces.h"

namespace pelicove {

std::vector<NetInterface> listInterfaces() {
  std::vector<NetInterface> out;
  for (auto& system : platform::networkInterfaces()) {
    NetInterface iface{std::move(system.name), system.up, system.loopback, {}};
    for (const auto& b : system.addresses) {
      if (b.size() == 4) {
        iface.addresses.push_back(IPAddress::fromV4({b[0], b[1], b[2], b[3]}));
      } else if (b.size() == 16) {
        std::array<uint8_t, 16> v6{};
        std::copy(b.begin(), b.end(), v6.begin());
        iface.addresses.push_back(IPAddress::fromV6(v6));
      }
    }
    out.push_back(std::move(iface));
  }
  return out;
}

}  // namespace pelicove
