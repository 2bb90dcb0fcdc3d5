// The machine's network interfaces as the system lists them.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"

namespace pelicove::platform {

struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // In the system's order: 4 bytes for an IPv4 address, 16 for an IPv6 one.
  std::vector<Bytes> addresses;
};

// In the order the system lists them; empty when it cannot.
std::vector<NetworkInterface> networkInterfaces();

}  // namespace pelicove::platform
