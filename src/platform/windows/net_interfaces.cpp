// The adapters as GetAdaptersAddresses lists them, each with its unicast addresses.
#include "platform/net_interfaces.h"

#include "platform/windows/winsock.h"
// After winsock2.h, which must come before windows.h.
#include <iphlpapi.h>

#include <cstring>

#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

// The result is the bare address in network byte order, 4 or 16 bytes, without port or IPv6 scope
// id; empty means null or another family, which the caller skips.
Bytes addressOf(const SOCKADDR* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    Bytes b(4);
    std::memcpy(b.data(), &in.sin_addr, 4);
    return b;
  }
  if (sa->sa_family == AF_INET6) {
    // A sockaddr_in6 is larger than the SOCKADDR that sa points to by type, so the family must be
    // checked before this many bytes are copied.
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    Bytes b(16);
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return b;
  }
  return {};
}

}  // namespace

std::vector<NetworkInterface> networkInterfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list may grow between the call that sizes it and the one that fills it.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starts as an overflow so that the loop makes its first call.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // An overflowing call has put the size it needs in size, so if 16384 bytes fall short and
    // 20000 are wanted, the next pass allocates 20000.
    buffer.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Four overflows in a row also end here, as an empty list.
  if (rc != NO_ERROR) return {};
  std::vector<NetworkInterface> out;
  // The entries and their strings point into buffer, so what is kept is copied out.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    NetworkInterface item;
    if (a->FriendlyName != nullptr && a->FriendlyName[0] != L'\0')
      item.name = win::utf8Of(std::wstring_view(a->FriendlyName));
    else if (a->AdapterName != nullptr)
      item.name = a->AdapterName;
    item.up = a->OperStatus == IfOperStatusUp;
    item.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (auto ip = addressOf(u->Address.lpSockaddr); !ip.empty())
        item.addresses.push_back(std::move(ip));
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pelicove::platform
