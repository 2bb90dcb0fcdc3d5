// Arbitrary bytes as a peer's stream: record framing, envelope opening and handshake strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/conn.h"
#include "wire/records.h"

namespace {

using namespace pelicove;

// Serves a fixed buffer in small pieces, so the readers' loops over partial reads run too.
class BufferConn final : public platform::Conn {
 public:
  BufferConn(ByteView data, size_t piece) : data_(data), piece_(piece) {}

  Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (pos_ >= data_.size()) return fail(platform::kEndOfStream);
    size_t n = std::min({buf.size(), data_.size() - pos_, piece_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  Status writeAll(ByteView) override { return {}; }
  void setReadDeadline(platform::Deadline) override {}
  void setWriteDeadline(platform::Deadline) override {}
  void close() override {}
  bool isClosed() const override { return false; }
  std::string remoteAddress() const override { return "fuzz"; }

 private:
  ByteView data_;
  size_t piece_;
  size_t pos_ = 0;
};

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

  BufferConn records(input, piece);
  for (;;) {
    auto envelope = readWireEnvelope(records);
    if (!envelope) break;
    if (envelope->size() < kMinRecordSize || envelope->size() > kMaxRecordSize) std::abort();
    auto opened = openEnvelope(fixedCipher(), kSession, *envelope);
    if (opened && opened->payload.size() > kMaxPayloadSize) std::abort();
  }

  (void)openEnvelope(fixedCipher(), kSession, input);

  BufferConn strings(input, piece);
  for (;;) {
    auto text = readShortString(strings, 120);
    if (!text) break;
    if (text->empty() || text->size() > 120) std::abort();
  }
  return 0;
}
