// The machine's network interfaces with their IP addresses, in the order the system lists them.
#pragma once

#include <string>
#include <vector>

#include "network/ip_address.h"

namespace pelicove {

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<IPAddress> addresses;
};

// Empty when the system cannot list them.
std::vector<NetInterface> listInterfaces();

}  // namespace pelicove
