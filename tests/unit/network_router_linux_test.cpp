// The default route read from the kernel's IPv4 routing table.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/gateway.h"

namespace pelicove {
namespace {

// Addresses in the kernel's table are the address bytes read as a host-order word; these
// fixtures are written for a little-endian host.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultGatewayFromRouteTable, Table) {
  struct Case {
    const char* name;
    std::string table;
    std::string want;
  };
  const Case cases[] = {
      {"one default route",
       std::string(kHeader) + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "192.168.1.1"},
      {"lowest metric wins whatever the order",
       std::string(kHeader) + "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "usb0\t00000000\t012BA8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n",
       "192.168.1.1"},
      {"routes that are not usable defaults are ignored",
       std::string(kHeader) +
           "eth0\t00000000\t0101A8C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"   // down
           "eth0\t00000000\t00000000\t0001\t0\t0\t1\t00000000\t0\t0\t0\n"   // no next hop
           "eth0\t0000000A\t0100000A\t0003\t0\t0\t1\t000000FF\t0\t0\t0\n"   // not default
           "tun0\t00000000\t0101A8C0\t0003\t0\t0\t1\t00000080\t0\t0\t0\n",  // half default
       ""},
      {"header only", kHeader, ""},
      {"no header, no newline", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000", ""},
      {"malformed fields",
       std::string(kHeader) + "eth0\t00000000\t0101A8CZ\t0003\t0\t0\t100\t00000000\n" +
           "eth0\t00000000\t0101A8C0\t0003\t0\t0\t-1\t00000000\n" + "eth0 00000000\n",
       ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::defaultGatewayFromRouteTable(c.table), c.want) << c.name;
}

}  // namespace
}  // namespace pelicove
