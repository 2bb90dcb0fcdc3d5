// The TIFF structure EXIF metadata is stored in: a byte-order mark, then IFDs (counted tables of
// 12-byte entries). DateTimeOriginal and OffsetTimeOriginal sit in the Exif IFD, which IFD0
// points to; no other IFD is followed.
#include <chrono>
#include <string_view>

#include "media/media_formats.h"

namespace pelicove::media {
namespace {

constexpr uint16_t kExifIfdPointer = 0x8769;
constexpr uint16_t kDateTimeOriginal = 0x9003;
constexpr uint16_t kOffsetTimeOriginal = 0x9011;
constexpr uint16_t kTypeAscii = 2;
// Real IFDs hold tens of entries; the cap keeps a hostile count from walking far.
constexpr uint32_t kMaxIfdEntries = 1024;

class Tiff {
 public:
  explicit Tiff(std::span<const uint8_t> b) : b_(b) {}

  bool readHeader() {
    if (b_.size() < 8) return false;
    if (b_[0] == 'I' && b_[1] == 'I')
      little_ = true;
    else if (!(b_[0] == 'M' && b_[1] == 'M'))
      return false;
    return u16(2) == 42;
  }
  uint32_t firstIfd() const { return u32(4); }

  // The entry with that tag in the IFD at offset, as the offset of its 12 bytes.
  std::optional<uint32_t> find(uint32_t ifd, uint16_t tag) const {
    if (!fits(ifd, 2)) return std::nullopt;
    const uint32_t count = u16(ifd);
    if (count > kMaxIfdEntries) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry = uint64_t{ifd} + 2 + uint64_t{i} * 12;
      if (!fits(entry, 12)) return std::nullopt;
      if (u16(static_cast<uint32_t>(entry)) == tag) return static_cast<uint32_t>(entry);
    }
    return std::nullopt;
  }

  // An ASCII entry's text up to its first NUL.
  std::optional<std::string_view> ascii(uint32_t entry) const {
    if (u16(entry + 2) != kTypeAscii) return std::nullopt;
    const uint32_t count = u32(entry + 4);
    const uint64_t at = count <= 4 ? uint64_t{entry} + 8 : u32(entry + 8);
    if (!fits(at, count)) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(b_.data() + at), count);
    return text.substr(0, text.find('\0'));
  }

  uint32_t u32(uint64_t at) const { return static_cast<uint32_t>(field(at, 4)); }
  uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(field(at, 2)); }

 private:
  bool fits(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  uint64_t field(uint64_t at, size_t n) const {
    if (!fits(at, n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t byte = b_[static_cast<size_t>(at) + (little_ ? n - 1 - i : i)];
      v = (v << 8) | byte;
    }
    return v;
  }

  std::span<const uint8_t> b_;
  bool little_ = false;
};

// Exactly `width` digits.
std::optional<int> digits(std::string_view s, size_t at, size_t width) {
  if (at + width > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "+HH:MM" or "-HH:MM" as seconds east of UTC.
std::optional<int64_t> zoneOffset(std::string_view s) {
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
  const auto h = digits(s, 1, 2);
  const auto m = digits(s, 4, 2);
  if (!h || !m || *h > 14 || *m > 59) return std::nullopt;
  const int64_t secs = (int64_t{*h} * 60 + *m) * 60;
  return s[0] == '-' ? -secs : secs;
}

}  // namespace

std::optional<CaptureTime> exifDateTime(std::string_view text, std::string_view offset) {
  // Some writers pad the text; nothing else may follow it.
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y),
                                         std::chrono::month(static_cast<unsigned>(*mo)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const int64_t wall = days * 86400 + (int64_t{*h} * 60 + *mi) * 60 + *s;
  if (const auto east = zoneOffset(offset)) return CaptureTime{wall - *east, false};
  return CaptureTime{wall, true};
}

std::optional<CaptureTime> exifCaptureTime(std::span<const uint8_t> bytes) {
  Tiff tiff(bytes);
  if (!tiff.readHeader()) return std::nullopt;
  const auto pointer = tiff.find(tiff.firstIfd(), kExifIfdPointer);
  if (!pointer) return std::nullopt;
  const uint32_t exifIfd = tiff.u32(*pointer + 8);
  const auto dateEntry = tiff.find(exifIfd, kDateTimeOriginal);
  if (!dateEntry) return std::nullopt;
  const auto date = tiff.ascii(*dateEntry);
  if (!date) return std::nullopt;
  std::string_view offset;
  if (const auto offsetEntry = tiff.find(exifIfd, kOffsetTimeOriginal))
    offset = tiff.ascii(*offsetEntry).value_or("");
  return exifDateTime(*date, offset);
}

}  // namespace pelicove::media
