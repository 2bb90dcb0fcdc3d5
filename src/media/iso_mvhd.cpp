// QuickTime and MP4: the movie header (mvhd) inside the movie box (moov) gives the creation time
// in seconds since 1904-01-01 UTC, in 32 bits (version 0) or 64 (version 1).
#include <array>

#include "media/media_formats.h"

namespace pelicove::media {
namespace {

constexpr uint64_t kSeconds1904To1970 = 2'082'844'800;
// mvhd comes first in every movie written by a camera; a few boxes before it are tolerated.
constexpr int kMaxMoovChildren = 64;

}  // namespace

std::optional<CaptureTime> mvhdCaptureTime(ByteSource& src, const Box& moov) {
  uint64_t offset = moov.body;
  for (int i = 0; i < kMaxMoovChildren && offset < moov.end; ++i) {
    const auto box = readBox(src, offset, moov.end);
    if (!box) return std::nullopt;
    if (box->is("mvhd")) {
      std::array<uint8_t, 12> b{};
      const uint64_t available = box->end - box->body;
      const size_t want = available >= 12 ? 12 : 8;
      if (available < want || !src.readAt(box->body, std::span(b).first(want))) return std::nullopt;
      FieldReader r{std::span(b).first(want)};
      const uint8_t version = r.u8();
      r.skip(3);  // flags
      if (version > 1) return std::nullopt;
      const uint64_t created = version == 1 ? r.u64() : r.u32();
      if (!r.ok() || created < kSeconds1904To1970 ||
          created - kSeconds1904To1970 > uint64_t{kLatestCaptureTime})
        return std::nullopt;
      return CaptureTime{static_cast<int64_t>(created - kSeconds1904To1970), false};
    }
    offset = box->end;
  }
  return std::nullopt;
}

}  // namespace pelicove::media
