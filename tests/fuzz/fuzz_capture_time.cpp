// Arbitrary bytes as a received file whose taken date is read. A date found is plausible, and the
// reader stays within its bounds on what it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/capture_time.h"

namespace {

class CountingSource final : public pelicove::media::ByteSource {
 public:
  CountingSource(const uint8_t* data, size_t size) : inner_({data, size}) {}
  uint64_t size() const override { return inner_.size(); }
  bool readAt(uint64_t offset, std::span<uint8_t> out) override {
    read += out.size();
    ++reads;
    return inner_.readAt(offset, out);
  }
  uint64_t read = 0;
  uint64_t reads = 0;

 private:
  pelicove::media::MemorySource inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove::media;
  CountingSource src(data, size);
  const auto t = readCaptureTime(src);
  if (t && !plausibleCaptureTime(t->seconds)) std::abort();
  if (src.read > kMetadataReadLimit + kExifItemLimit || src.reads > 4'096) std::abort();
  return 0;
}
