// Whatever a receiver, the pairing service or a stale state file sends the phone decodes to a
// value or an error: every reply kind, the service's answers, pairing links and "phone.json".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "autobackup/auto_messages.h"
#include "common/pairing_uri.h"
#include "phone/phone_state.h"
#include "phone/service_client.h"
#include "wire/messages.h"

namespace {

using namespace pelicove;
using namespace pelicove::phone;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView bytes(data, size);
  std::string_view text = asText(bytes);
  (void)decodeReply<resumePlan>(bytes);
  (void)decodeReply<chunkAck>(bytes);
  (void)decodeReply<receipt>(bytes);
  (void)decodeReply<controlResult>(bytes);
  (void)decodeReply<okReply>(bytes);
  (void)decodeReply<autoRegisterAck>(bytes);
  (void)decodeReply<autoBaselineResult>(bytes);
  (void)decodeReply<autoBaselinePageBody>(bytes);
  (void)decodeReply<autoStatusReply>(bytes);
  (void)decodeReply<PhoneSessionReply>(bytes);
  (void)decodeReply<AnnounceReply>(bytes);
  (void)json::decode<PhoneState>(text);
  auto link = tools::parsePairingURI(text);
  if (link) {
    auto again = tools::parsePairingURI(tools::formatPairingURI(*link));
    if (!again || again->service != link->service || again->session != link->session ||
        again->code != link->code)
      __builtin_trap();
  }
  return 0;
}
