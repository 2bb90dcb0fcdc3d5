/*
 * Lists the network interfaces with their up and loopback flags and IP addresses, by folding the
 * system's flat list of addresses into one entry per interface name.
 */
#include "platform/net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace pelicove::platform {
namespace {

// getifaddrs gives one entry per address; entries without an IP address (the link layer ones)
// still carry the interface's flags.
std::optional<Bytes> addressOf(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in{};
    // Copied out rather than read through a cast pointer, which avoids aliasing trouble. The bytes
    // stay in network order.
    std::memcpy(&in, sa, sizeof in);
    Bytes b(4);
    std::memcpy(b.data(), &in.sin_addr, 4);
    return b;
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    Bytes b(16);
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return b;
  }
  return std::nullopt;
}

}  // namespace

std::vector<NetworkInterface> networkInterfaces() {
  ifaddrs* list = nullptr;
  // A failure looks the same to the caller as a machine without interfaces.
  if (getifaddrs(&list) != 0) return {};
  std::vector<NetworkInterface> out;
  for (ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    std::string name = e->ifa_name != nullptr ? e->ifa_name : "";
    // Entries of one name are merged: a link layer, an IPv4 and an IPv6 entry for eth0 give one
    // interface with two addresses.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& i) { return i.name == name; });
    if (it == out.end()) {
      out.push_back(NetworkInterface{
          name, (e->ifa_flags & IFF_UP) != 0, (e->ifa_flags & IFF_LOOPBACK) != 0, {}});
      // push_back may have moved the elements, so the old iterator can't be used.
      it = out.end() - 1;
    }
    if (auto ip = addressOf(e->ifa_addr)) it->addresses.push_back(std::move(*ip));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace pelicove::platform
