// The format readers behind readCaptureTime, and the big-endian fields they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "media/capture_time.h"

namespace pelicove::media {

// Fields read in order from a span; any read past its end leaves ok() false and returns 0.
class FieldReader {
 public:
  explicit FieldReader(std::span<const uint8_t> bytes, size_t pos = 0)
      : bytes_(bytes), pos_(pos), ok_(pos <= bytes.size()) {}
  // An unsigned big-endian field of n bytes (0 to 8; 0 reads nothing and gives 0).
  uint64_t be(size_t n);
  uint8_t u8() { return static_cast<uint8_t>(be(1)); }
  uint16_t u16() { return static_cast<uint16_t>(be(2)); }
  uint32_t u32() { return static_cast<uint32_t>(be(4)); }
  uint64_t u64() { return be(8); }
  void skip(size_t n);
  size_t pos() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
  bool ok_;
};

// One ISO base media box (QuickTime atom): [start, end) holds its header and body.
struct Box {
  uint64_t start = 0;
  uint64_t body = 0;
  uint64_t end = 0;
  std::array<char, 4> type{};
  bool is(std::string_view t) const { return t == std::string_view(type.data(), type.size()); }
};

// The box at offset, which must end by limit (a size of 0 runs to limit). Nothing when its
// header is cut short, its size is impossible or its type is not four printable characters.
std::optional<Box> readBox(ByteSource& src, uint64_t offset, uint64_t limit);

// A date and time "YYYY:MM:DD HH:MM:SS" and an optional offset "+HH:MM"; nothing when either
// text is malformed (a malformed offset counts as none).
std::optional<CaptureTime> exifDateTime(std::string_view dateTime, std::string_view offset);
// DateTimeOriginal from a TIFF structure (the body of a JPEG's "Exif" segment after its
// six-byte header, or of a HEIF Exif item after its header offset).
std::optional<CaptureTime> exifCaptureTime(std::span<const uint8_t> tiff);

// Files starting with a JPEG's start-of-image marker.
std::optional<CaptureTime> jpegCaptureTime(ByteSource& src);
// A HEIF top-level meta box's Exif item.
std::optional<CaptureTime> heifCaptureTime(ByteSource& src, const Box& meta);
// A movie box's mvhd creation time.
std::optional<CaptureTime> mvhdCaptureTime(ByteSource& src, const Box& moov);

}  // namespace pelicove::media
