// Feeds arbitrary bytes to every decoder of the pairing service's replies. Whatever a decoder
// accepts must meet the checks it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/ids.h"
#include "service/service_client.h"
#include "update/client_version.h"
#include "update/update_policy.h"

using namespace pelicove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto r = decodeSessionCreateReply(body); r.ok()) {
    if (r->ID.empty() || r->ProtocolVersion < 5) std::abort();
  }
  (void)decodeSessionStatusReply(body);
  (void)decodeReceiverRegisterReply(body);
  if (auto r = decodeAutoRelayPollReply(body); r.ok()) {
    if (!safeID(r->ID) || r->Relays.empty() || r->ReceiverRelayTicket.empty()) std::abort();
  }
  // The update policy is read from a body cut at its limit; a policy that passes the checks has
  // the versions and page they promise.
  if (auto p = decodeUpdatePolicy(body.substr(0, kUpdatePolicyLimit)); p.ok()) {
    if (auto n = normalizeClientUpdatePolicy(*p, "pelicove.example"); n.ok()) {
      if (!parseClientVersion(n->LatestVersion) || !parseClientVersion(n->MinimumVersion) ||
          compareClientVersions(n->MinimumVersion, n->LatestVersion).order > 0 ||
          !validClientUpdateURL(n->UpdateURL, "pelicove.example"))
        std::abort();
    }
    (void)effectiveClientUpdate(kClientVersion, *p, "pelicove.example");
  }
  return 0;
}
