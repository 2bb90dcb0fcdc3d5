// When a photo or video was taken, read from its own bytes: EXIF DateTimeOriginal (with
// OffsetTimeOriginal when present) in a JPEG or HEIF image, the movie header's creation time in a
// QuickTime or MP4 file. The format is told by content, never by name. Reading is bounded: the
// first 4 MiB for image metadata and the Exif item's own bytes, the top-level box headers and
// the movie box's child headers for a movie.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pelicove::media {

// The bytes of one file, read at offsets: the receiver's file on disk, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Exactly out.size() bytes from offset, or false (past the end, or the read failed).
  virtual bool readAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool readAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

struct CaptureTime {
  // Seconds since 1970-01-01 UTC; for a local time, its date and time counted as if in UTC.
  int64_t seconds = 0;
  // A camera's date and time without its zone offset: only the PC's own zone can place it.
  bool local = false;
  bool operator==(const CaptureTime&) const = default;
};

// Image metadata is looked for in this much of the file's start.
inline constexpr uint64_t kMetadataReadLimit = 4 << 20;
// An Exif item larger than this is not read.
inline constexpr uint64_t kExifItemLimit = 1 << 20;

// Taken dates outside 1990-01-01 to 2100-12-31 are not believed.
inline constexpr int64_t kEarliestCaptureTime = 631'152'000;  // 1990-01-01T00:00:00Z
inline constexpr int64_t kLatestCaptureTime = 4'133'980'799;  // 2100-12-31T23:59:59Z
bool plausibleCaptureTime(int64_t seconds);

// Nothing when the file is none of these formats, holds no date, or holds one that is malformed
// or not plausible.
std::optional<CaptureTime> readCaptureTime(ByteSource& src);

}  // namespace pelicove::media
