// Whatever a receiver, the pairing service or a stale state file sends the phone decodes to a
// value or an error: every reply kind, the service's answers, pairing links and "phone.json".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/pairing_uri.h"
#include "phone/messages.h"
#include "phone/phone_state.h"
#include "phone/service_client.h"

namespace {

using namespace pelicove;
using namespace pelicove::phone;

template <class T>
void decodeObject(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return;
  T out{};
  json::Reader r(*parsed);
  decodeFields(r, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView bytes(data, size);
  std::string_view text = asText(bytes);
  (void)decodeReply<ResumePlan>(bytes);
  (void)decodeReply<ChunkAck>(bytes);
  (void)decodeReply<Receipt>(bytes);
  (void)decodeReply<OkReply>(bytes);
  (void)decodeReply<RegisterAck>(bytes);
  (void)decodeReply<BaselinePage>(bytes);
  (void)decodeReply<StatusReply>(bytes);
  decodeObject<PhoneSessionReply>(text);
  decodeObject<AnnounceReply>(text);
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
