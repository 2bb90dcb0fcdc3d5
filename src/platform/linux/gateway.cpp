/*
 * Finds the IPv4 default gateway by scanning the text of the kernel's routing table. The file is
 * read in one step and parsed in another, so the parser works on any text it is given. Rows that
 * are short or hold a malformed number are skipped, and an unreadable table gives the same empty
 * string as a table without a usable default route.
 */
#include "platform/linux/gateway.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/gateway.h"
#include "platform/ip_text.h"

namespace pelicove::platform {
namespace {

constexpr uint32_t kRouteUp = 0x1;
constexpr uint32_t kRouteGateway = 0x2;

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Succeeds only if the whole field is a number that fits 32 bits; ten characters are enough for
// the largest decimal one, 4294967295.
bool parseNumber(std::string_view s, int base, uint32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string defaultGatewayFromRouteTable(std::string_view table) {
  std::string best;
  uint32_t bestMetric = std::numeric_limits<uint32_t>::max();
  bool header = true;
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    // A last line without a line break empties the view, which ends the loop.
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      continue;
    }
    auto f = fields(line);
    uint32_t dest = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
    if (f.size() < 8 || !parseNumber(f[1], 16, dest) || !parseNumber(f[2], 16, gateway) ||
        !parseNumber(f[3], 16, flags) || !parseNumber(f[6], 10, metric) ||
        !parseNumber(f[7], 16, mask))
      continue;
    if (dest != 0 || mask != 0 || gateway == 0) continue;
    if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    // On equal metrics the earlier row stays. The test for empty lets a first route through even
    // when its metric is the maximum that bestMetric starts from.
    if (!best.empty() && metric >= bestMetric) continue;
    std::array<uint8_t, 4> b{};
    // Copying the number's memory undoes the host byte order: on a little-endian machine 0101A8C0
    // becomes the bytes C0 A8 01 01, which is 192.168.1.1.
    std::memcpy(b.data(), &gateway, 4);
    best = ipv4Text(b);
    bestMetric = metric;
  }
  return best;
}

std::string defaultIPv4Gateway() {
  auto table = readFile("/proc/net/route");
  if (!table) return {};
  return defaultGatewayFromRouteTable(*table);
}

}  // namespace pelicove::platform
