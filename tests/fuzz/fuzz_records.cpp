// Arbitrary bytes as a peer's stream: record framing, envelope opening and handshake strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "memory_conn.h"
#include "wire/records.h"

namespace {

using namespace pelicove;

// The key the seed records were sealed with.
platform::Aes256Gcm& fixedCipher() {
  static std::unique_ptr<platform::Aes256Gcm> cipher = [] {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    auto c = platform::Aes256Gcm::create(key);
    if (!c) std::abort();
    return std::move(*c);
  }();
  return *cipher;
}

constexpr std::string_view kSession = "fuzz-session-01";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView input(data ? data : reinterpret_cast<const uint8_t*>(""), size);
  const size_t piece = size > 0 ? (input[0] % 16) + 1 : 1;

  // Served in small pieces, so the readers' loops over partial reads run too.
  testing::MemoryConn records({Bytes(input.begin(), input.end()), piece});
  for (;;) {
    auto envelope = readWireEnvelope(records);
    if (!envelope) break;
    if (envelope->size() < kMinRecordSize || envelope->size() > kMaxRecordSize) std::abort();
    auto opened = openEnvelope(fixedCipher(), kSession, *envelope);
    if (opened && opened->payload.size() > kMaxPayloadSize) std::abort();
  }

  (void)openEnvelope(fixedCipher(), kSession, input);
  InPlaceRecord inPlace{Bytes(input.begin(), input.end())};
  if (openEnvelopeInPlace(fixedCipher(), kSession, inPlace) &&
      inPlace.payload().size() + 25 != inPlace.envelope.size())
    std::abort();

  testing::MemoryConn strings({Bytes(input.begin(), input.end()), piece});
  for (;;) {
    auto text = readShortString(strings, 120);
    if (!text) break;
    if (text->empty() || text->size() > 120) std::abort();
  }
  return 0;
}
