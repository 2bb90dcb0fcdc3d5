/*
 * Checks which addresses count as public IPv4 and how interfaces, two listener ports and router
 * mappings become an ordered candidate list. The tables pass literal addresses through iface,
 * which parses them, into buildCandidates; describe then flattens the result so that host, port,
 * kind and order are compared in one step. The last test reads the real interfaces of the machine,
 * so it asserts properties of the entries and not an exact list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/ip_address.h"
#include "network/local_candidates.h"

namespace pelicove {
namespace {

// The ports differ so that an expected string shows which listener a candidate got: 45873 for
// IPv4, 45973 for IPv6.
constexpr int kPort4 = 45873;
constexpr int kPort6 = 45973;

// An address that does not parse fails the running test but is left out, and the rest still go in.
// The check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used
// in a function that returns one.
NetInterface iface(std::string name, std::vector<std::string> addresses, bool up = true,
                   bool loopback = false) {
  NetInterface i{std::move(name), up, loopback, {}};
  for (const auto& a : addresses) {
    auto ip = parseIP(a);
    EXPECT_TRUE(ip) << a;
    if (ip) i.addresses.push_back(*ip);
  }
  return i;
}

// An IPv6 host gets no brackets, so the port is what follows the last colon: "2001:db8::5:45973
// tcp-ipv6" is host 2001:db8::5, port 45973.
std::vector<std::string> describe(const std::vector<Candidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Host + ":" + std::to_string(c.Port) + " " + c.Kind);
  return out;
}

TEST(IsPublicIPv4, Table) {
  struct Case {
    const char* ip;
    bool want;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"203.0.113.7", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},  // shared address space
      {"100.64.1.1", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"10.1.2.3", false},
      {"172.15.255.255", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.168.1.1", false},
      {"192.169.0.1", true},
      {"127.0.0.1", false},
      {"169.254.10.1", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"0.0.0.0", false},
      {"::ffff:8.8.8.8", true},  // the IPv4-mapped form counts as IPv4
      {"::ffff:192.168.1.1", false},
      {"2001:db8::1", false},
      {"", false},
      {"not an address", false},
      {"8.8.8.8.8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPublicIPv4(c.ip), c.want) << c.ip;
}

TEST(BuildCandidates, InterfaceFilteringKindsAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<NetInterface> interfaces;
    // A port of 0 means there is no listener for that family, so its addresses yield no
    // candidates.
    int port4, port6;
    // Mappings bring their own port and kind; port4 and port6 do not apply to them.
    std::vector<Candidate> mappings;
    std::vector<std::string> want;
  };
  const Candidate publicMap{"198.51.100.4", 61000, "tcp-public-map"};
  const Case cases[] = {
      {"down and loopback interfaces contribute nothing",
       {iface("eth0", {"192.168.1.5", "2001:db8::5"}, false),
        iface("lo", {"127.0.0.1", "::1", "10.9.9.9"}, true, true), iface("wlan0", {"10.0.0.2"})},
       kPort4,
       kPort6,
       {},
       {"10.0.0.2:45873 tcp-local"}},
      {"loopback and link-local addresses never appear",
       {iface("eth0", {"127.0.0.2", "169.254.3.4", "fe80::1", "febf::1", "::ffff:169.254.1.1",
                       "192.168.1.5"})},
       kPort4,
       kPort6,
       {},
       {"192.168.1.5:45873 tcp-local"}},
      {"kinds by address",
       {iface("eth0", {"172.16.0.1", "172.32.0.1", "203.0.113.7", "::ffff:10.1.2.3", "fd12::1",
                       "fc00::2", "2001:0db8:0000::0001", "ff02::1"})},
       kPort4,
       kPort6,
       {},
       {"172.16.0.1:45873 tcp-local", "172.32.0.1:45873 tcp-public-direct",
        "203.0.113.7:45873 tcp-public-direct", "10.1.2.3:45873 tcp-local",
        "fd12::1:45973 tcp-local", "fc00::2:45973 tcp-local", "2001:db8::1:45973 tcp-ipv6"}},
      {"no IPv4 listener: no IPv4 candidate",
       {iface("eth0", {"192.168.1.5", "2001:db8::5"})},
       0,
       kPort6,
       {},
       {"2001:db8::5:45973 tcp-ipv6"}},
      {"no IPv6 listener: no IPv6 candidate",
       {iface("eth0", {"192.168.1.5", "2001:db8::5", "fd00::5"})},
       kPort4,
       0,
       {},
       {"192.168.1.5:45873 tcp-local"}},
      {"the same address on two interfaces appears once",
       {iface("eth0", {"192.168.1.5", "2001:db8::5"}),
        iface("eth1", {"192.168.1.5", "::ffff:192.168.1.5", "2001:db8:0::5"})},
       kPort4,
       kPort6,
       {},
       {"192.168.1.5:45873 tcp-local", "2001:db8::5:45973 tcp-ipv6"}},
      {"mappings follow the interfaces; one equal to an interface address is not repeated",
       {iface("eth0", {"198.51.100.4", "203.0.113.7"})},
       61000,
       0,
       {publicMap, {"203.0.113.7", 61000, "tcp-public-map"}},
       {"198.51.100.4:61000 tcp-public-direct", "203.0.113.7:61000 tcp-public-direct"}},
      {"mappings of a machine behind a router",
       {iface("eth0", {"192.168.1.5"})},
       kPort4,
       0,
       {publicMap},
       {"192.168.1.5:45873 tcp-local", "198.51.100.4:61000 tcp-public-map"}},
      {"no interfaces", {}, kPort4, kPort6, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(buildCandidates(c.interfaces, c.port4, c.port6, c.mappings)), c.want)
        << c.name;
  }
}

// Passes with no iterations on a machine that offers no candidates.
TEST(LocalCandidates, MachineInterfacesWithProbingOffHoldNoLoopbackOrMappings) {
  for (const auto& c : localCandidates(RouterProbing{}, kPort4, kPort6)) {
    auto ip = parseIP(c.Host);
    // ASSERT, because the next lines read *ip.
    ASSERT_TRUE(ip) << c.Host;
    EXPECT_FALSE(isLoopback(*ip)) << c.Host;
    EXPECT_FALSE(isLinkLocalUnicast(*ip)) << c.Host;
    EXPECT_NE(c.Kind, "tcp-public-map");
  }
}

}  // namespace
}  // namespace pelicove
