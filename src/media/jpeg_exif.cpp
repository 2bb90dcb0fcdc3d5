// A JPEG's metadata segments come before its scan: APP1 "Exif\0\0" holds the TIFF structure.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "media/media_formats.h"

namespace pelicove::media {
namespace {

constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kApp1 = 0xE1;
constexpr std::array<uint8_t, 6> kExifHeader{'E', 'x', 'i', 'f', 0, 0};
// Markers and fill bytes looked at before giving up; real files have tens.
constexpr int kMaxMarkers = 1024;

// Markers that stand alone, without a length.
bool standalone(uint8_t marker) {
  return marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

std::optional<CaptureTime> jpegCaptureTime(ByteSource& src) {
  const uint64_t limit = std::min(src.size(), kMetadataReadLimit);
  uint64_t pos = 2;
  for (int i = 0; i < kMaxMarkers && pos < limit; ++i) {
    std::array<uint8_t, 4> h{};
    if (limit - pos < 2 || !src.readAt(pos, std::span(h).first(2)) || h[0] != 0xFF)
      return std::nullopt;
    const uint8_t marker = h[1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++pos;
      continue;
    }
    if (standalone(marker)) {
      pos += 2;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage) return std::nullopt;
    if (limit - pos < 4 || !src.readAt(pos + 2, std::span(h).subspan(2, 2))) return std::nullopt;
    const uint64_t length = uint64_t{h[2]} << 8 | h[3];
    if (length < 2 || length > limit - pos - 2) return std::nullopt;
    if (marker == kApp1 && length >= 2 + kExifHeader.size()) {
      std::vector<uint8_t> segment(length - 2);
      if (!src.readAt(pos + 4, segment)) return std::nullopt;
      if (std::equal(kExifHeader.begin(), kExifHeader.end(), segment.begin()))
        return exifCaptureTime(std::span(segment).subspan(kExifHeader.size()));
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

}  // namespace pelicove::media
