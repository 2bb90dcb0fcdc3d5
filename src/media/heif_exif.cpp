// HEIF (HEIC) keeps EXIF as an item of the top-level meta box: iinf names the item whose type is
// "Exif", iloc says where its bytes are (in the file, or in meta's idat), and the item starts
// with a 32-bit offset to its TIFF header.
#include <vector>

#include "media/media_formats.h"

namespace pelicove::media {
namespace {

// Boxes looked at inside meta, and item entries in iinf and iloc; an image of many tiles has
// a few hundred items.
constexpr int kMaxMetaChildren = 64;
constexpr uint32_t kMaxItems = 65'536;
constexpr uint32_t kMaxExtents = 64;
// Extents looked at across all items: fields may be zero bytes wide, so the bytes of iloc alone
// do not bound the walk.
constexpr uint64_t kMaxExtentsWalked = 1 << 20;

struct Span {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// meta's bytes, read once; its child boxes are found in memory.
struct Meta {
  std::vector<uint8_t> bytes;  // from meta's start
  std::optional<Box> iinf, iloc, idat;

  std::span<const uint8_t> body(const Box& b) const {
    return std::span(bytes).subspan(static_cast<size_t>(b.body),
                                    static_cast<size_t>(b.end - b.body));
  }
};

std::optional<uint32_t> exifItemID(const Meta& m) {
  FieldReader r(m.body(*m.iinf));
  const uint8_t version = r.u8();
  r.skip(3);
  const uint64_t count = version == 0 ? r.u16() : r.u32();
  if (!r.ok()) return std::nullopt;
  MemorySource inMeta(m.bytes);
  uint64_t offset = m.iinf->body + r.pos();
  for (uint64_t i = 0; i < count && i < kMaxItems && offset < m.iinf->end; ++i) {
    const auto infe = readBox(inMeta, offset, m.iinf->end);
    if (!infe) return std::nullopt;
    offset = infe->end;
    if (!infe->is("infe")) continue;
    FieldReader e(m.body(*infe));
    const uint8_t v = e.u8();
    e.skip(3);
    if (v < 2) continue;  // the oldest entries carry no item type
    const uint32_t id = v == 2 ? e.u16() : e.u32();
    e.skip(2);  // protection index
    const uint32_t type = e.u32();
    if (e.ok() && type == 0x45786966) return id;  // "Exif"
  }
  return std::nullopt;
}

// The Exif item's bytes, its extents joined.
std::optional<std::vector<uint8_t>> itemBytes(ByteSource& src, const Meta& m, uint32_t item) {
  FieldReader r(m.body(*m.iloc));
  const uint8_t version = r.u8();
  r.skip(3);
  if (version > 2) return std::nullopt;
  const uint8_t sizes = r.u8();
  const uint8_t more = r.u8();
  const size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const size_t indexSize = version == 0 ? 0 : more & 15;
  const uint32_t count = version < 2 ? r.u16() : r.u32();
  uint64_t walked = 0;
  for (uint32_t i = 0; i < count && i < kMaxItems && r.ok(); ++i) {
    const uint32_t id = version < 2 ? r.u16() : r.u32();
    const uint8_t method = version == 0 ? 0 : static_cast<uint8_t>(r.u16() & 15);
    r.skip(2);  // data reference index
    const uint64_t base = r.be(baseSize);
    const uint16_t extents = r.u16();
    walked += extents;
    if (walked > kMaxExtentsWalked || (id == item && extents > kMaxExtents)) return std::nullopt;
    std::vector<Span> spans;
    for (uint16_t x = 0; x < extents && r.ok(); ++x) {
      r.skip(indexSize);
      const uint64_t off = r.be(offsetSize);
      const uint64_t len = r.be(lengthSize);
      if (base + off < base || base + off + len < base + off) return std::nullopt;
      if (id == item) spans.push_back({base + off, base + off + len});
    }
    if (!r.ok()) return std::nullopt;
    if (id != item) continue;
    // File offsets (0) or offsets into idat (1); items built from other items are not read.
    if (spans.empty() || method > 1) return std::nullopt;
    std::vector<uint8_t> data;
    for (const Span& s : spans) {
      const uint64_t len = s.end - s.begin;
      if (len == 0 || len > kExifItemLimit - data.size()) return std::nullopt;
      const size_t at = data.size();
      data.resize(at + static_cast<size_t>(len));
      const auto out = std::span(data).subspan(at);
      if (method == 0) {
        if (!src.readAt(s.begin, out)) return std::nullopt;
      } else {
        if (!m.idat) return std::nullopt;
        MemorySource idat(m.body(*m.idat));
        if (!idat.readAt(s.begin, out)) return std::nullopt;
      }
    }
    return data;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CaptureTime> heifCaptureTime(ByteSource& src, const Box& meta) {
  if (meta.end > kMetadataReadLimit) return std::nullopt;
  Meta m;
  m.bytes.resize(static_cast<size_t>(meta.end - meta.start));
  if (!src.readAt(meta.start, m.bytes)) return std::nullopt;
  MemorySource inMeta(m.bytes);
  const uint64_t end = m.bytes.size();
  uint64_t offset = meta.body - meta.start + 4;  // a full box: version and flags first
  for (int i = 0; i < kMaxMetaChildren && offset < end; ++i) {
    const auto box = readBox(inMeta, offset, end);
    if (!box) break;
    if (box->is("iinf") && !m.iinf) m.iinf = box;
    if (box->is("iloc") && !m.iloc) m.iloc = box;
    if (box->is("idat") && !m.idat) m.idat = box;
    offset = box->end;
  }
  if (!m.iinf || !m.iloc) return std::nullopt;
  const auto item = exifItemID(m);
  if (!item) return std::nullopt;
  const auto data = itemBytes(src, m, *item);
  if (!data) return std::nullopt;
  FieldReader r(*data);
  const uint64_t tiffAt = uint64_t{r.u32()} + 4;
  if (!r.ok() || tiffAt > data->size()) return std::nullopt;
  return exifCaptureTime(std::span(*data).subspan(static_cast<size_t>(tiffAt)));
}

}  // namespace pelicove::media
