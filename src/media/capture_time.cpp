/*
 * Tells the format from a file's first bytes and finds the metadata that holds its date. A JPEG
 * goes straight to the EXIF reader; anything else is walked box by box, and the boxes found go to
 * the HEIF or movie reader. The walk relies on readBox, whose boxes are never empty and never pass
 * the given limit.
 */
#include "media/capture_time.h"

#include <algorithm>
#include <array>

#include "media/media_formats.h"

namespace pelicove::media {
namespace {

// A movie file's top level holds a handful of boxes; walking further is a hostile file's doing.
constexpr int kMaxTopLevelBoxes = 256;

bool isJpeg(ByteSource& src) {
  std::array<uint8_t, 3> soi{};
  return src.readAt(0, soi) && soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF;
}

// An ISO base media file starts with its file-type box; QuickTime files written before that box
// existed start with one of these.
bool startsIsoFile(const Box& first) {
  for (const char* t : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
    if (first.is(t)) return true;
  return false;
}

std::optional<CaptureTime> isoCaptureTime(ByteSource& src) {
  const uint64_t size = src.size();
  std::optional<Box> meta;
  std::optional<Box> moov;
  uint64_t offset = 0;
  for (int i = 0; i < kMaxTopLevelBoxes && offset < size && !(meta && moov); ++i) {
    auto box = readBox(src, offset, size);
    if (!box || (i == 0 && !startsIsoFile(*box))) break;
    if (box->is("meta") && !meta) meta = box;
    if (box->is("moov") && !moov) moov = box;
    offset = box->end;
  }
  // Image metadata comes first; a meta box that yields no date still leaves the movie header to
  // try.
  if (meta)
    if (auto t = heifCaptureTime(src, *meta)) return t;
  if (moov) return mvhdCaptureTime(src, *moov);
  return std::nullopt;
}

}  // namespace

bool MemorySource::readAt(uint64_t offset, std::span<uint8_t> out) {
  // Subtracting after the first test avoids offset + size, which could wrap around for a huge
  // offset.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

// Big-endian: the bytes 01 02 give 258. A failed read clears ok_, and every later read then
// returns 0 without moving.
uint64_t FieldReader::be(size_t n) {
  if (!ok_ || n > 8 || n > bytes_.size() - pos_) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
  pos_ += n;
  return v;
}

void FieldReader::skip(size_t n) {
  if (!ok_ || n > bytes_.size() - pos_) {
    ok_ = false;
    return;
  }
  pos_ += n;
}

std::optional<Box> readBox(ByteSource& src, uint64_t offset, uint64_t limit) {
  std::array<uint8_t, 16> h{};
  if (offset > limit || limit - offset < 8 || !src.readAt(offset, std::span(h).first(8)))
    return std::nullopt;
  FieldReader r(h);
  Box box;
  box.start = offset;
  uint64_t size = r.u32();
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = h[4 + i];
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    box.type[i] = static_cast<char>(c);
  }
  uint64_t header = 8;
  // Size 1 means a 64-bit size follows the type: with 24 there, the body starts at offset + 16 and
  // the box ends at offset + 24. Size 0 runs to the limit.
  if (size == 1) {
    if (limit - offset < 16 || !src.readAt(offset + 8, std::span(h).subspan(8, 8)))
      return std::nullopt;
    FieldReader large(h, 8);
    size = large.u64();
    header = 16;
  } else if (size == 0) {
    size = limit - offset;
  }
  // A size below its own header would put end before body and could stall the caller's walk.
  if (size < header || size > limit - offset) return std::nullopt;
  box.body = offset + header;
  box.end = offset + size;
  return box;
}

bool plausibleCaptureTime(int64_t seconds) {
  return seconds >= kEarliestCaptureTime && seconds <= kLatestCaptureTime;
}

std::optional<CaptureTime> readCaptureTime(ByteSource& src) {
  auto t = isJpeg(src) ? jpegCaptureTime(src) : isoCaptureTime(src);
  // A local time is tested as if it were UTC, before any zone is applied.
  if (t && !plausibleCaptureTime(t->seconds)) return std::nullopt;
  return t;
}

}  // namespace pelicove::media
