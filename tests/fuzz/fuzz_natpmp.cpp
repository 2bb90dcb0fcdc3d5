// Router replies as arbitrary bytes: NAT-PMP datagrams, the kernel's route table text, the next
// hop a helper program prints and the UPnP mapping report. Whatever is accepted must hold the
// properties the candidates rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network/ip_address.h"
#include "network/natpmp.h"
#include "network/upnp.h"
#include "platform/gateway_output.h"
#include "platform/linux/gateway.h"

using namespace pelicove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView bytes(data, size);
  if (auto ip = parseNatPMPAddressReply(bytes); ip && !isPublicIPv4(*ip)) std::abort();
  if (auto port = parseNatPMPMapReply(bytes); port && *port == 0) std::abort();

  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto gw = platform::defaultGatewayFromRouteTable(text); !gw.empty()) {
    auto ip = parseIP(gw);
    if (!ip || !ip->v4) std::abort();
  }
  if (auto gw = platform::gatewayFromCommandOutput(text); !gw.empty()) {
    auto ip = parseIP(gw);
    if (!ip || !ip->v4 || gw == "0.0.0.0") std::abort();
  }
  if (auto m = upnpMappingFromOutput(text)) {
    if (!isPublicIPv4(m->Host) || m->Port < 1 || m->Port > 65535) std::abort();
  }
  (void)parseIP(text);
  return 0;
}
