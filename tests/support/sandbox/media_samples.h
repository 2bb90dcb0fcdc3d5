// Made-up photo and video files, only as much of each as dates it: a JPEG with an Exif segment,
// a HEIF image with an Exif item, QuickTime and MP4 movies with a movie header. Tests, the fuzz
// target's seeds and the benchmarks build them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace pelicove::testing::media_samples {

// n big-endian bytes of v; bytes above the eighth are zero.
inline void putBE(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
}
inline void putText(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}
inline void append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes b;
  putBE(b, 8 + body.size(), 4);
  putText(b, type);
  append(b, body);
  return b;
}
inline Bytes fullBox(std::string_view type, uint8_t version, const Bytes& body) {
  Bytes b;
  putBE(b, uint64_t{version} << 24, 4);
  append(b, body);
  return box(type, b);
}

// A TIFF structure: IFD0 with the Exif IFD's pointer, the Exif IFD with DateTimeOriginal and,
// unless empty, OffsetTimeOriginal. Big-endian ("MM") unless little.
inline Bytes exifTiff(std::string_view dateTime, std::string_view offset = "",
                      bool little = false) {
  Bytes b;
  auto put = [&](uint64_t v, int n) {
    if (!little) return putBE(b, v, n);
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  putText(b, little ? "II" : "MM");
  put(42, 2);
  put(8, 4);  // IFD0 right after the header
  // IFD0: one entry, then no next IFD.
  const uint32_t exifIfd = 8 + 2 + 12 + 4;
  put(1, 2);
  put(0x8769, 2), put(4, 2), put(1, 4), put(exifIfd, 4);
  put(0, 4);
  // The Exif IFD, its texts after it.
  const uint16_t entries = offset.empty() ? 1 : 2;
  const uint32_t texts = exifIfd + 2 + 12u * entries + 4;
  put(entries, 2);
  put(0x9003, 2), put(2, 2), put(dateTime.size() + 1, 4), put(texts, 4);
  if (!offset.empty())
    put(0x9011, 2), put(2, 2), put(offset.size() + 1, 4), put(texts + dateTime.size() + 1, 4);
  put(0, 4);
  putText(b, dateTime), b.push_back(0);
  if (!offset.empty()) putText(b, offset), b.push_back(0);
  return b;
}

// A JPEG: JFIF segment, the Exif segment around tiff (none when empty), a scan and its end.
inline Bytes jpeg(const Bytes& tiff) {
  Bytes b{0xFF, 0xD8};
  const Bytes jfif{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
  b.push_back(0xFF), b.push_back(0xE0), putBE(b, 2 + jfif.size(), 2), append(b, jfif);
  if (!tiff.empty()) {
    b.push_back(0xFF), b.push_back(0xE1), putBE(b, 2 + 6 + tiff.size(), 2);
    putText(b, std::string_view("Exif\0\0", 6));
    append(b, tiff);
  }
  b.push_back(0xFF), b.push_back(0xDA), putBE(b, 8, 2), putBE(b, 0x010100003F00, 6);
  for (int i = 0; i < 64; ++i) b.push_back(static_cast<uint8_t>(i * 37));
  b.push_back(0xFF), b.push_back(0xD9);
  return b;
}

// A HEIF image: an hvc1 item and an Exif item (6-byte "Exif\0\0" before tiff, as phones write
// it), stored in mdat, or in meta's idat when inIdat.
inline Bytes heif(const Bytes& tiff, bool inIdat = false) {
  Bytes exif;
  putBE(exif, 6, 4);
  putText(exif, std::string_view("Exif\0\0", 6));
  append(exif, tiff);
  const Bytes image(100, 0x5A);

  Bytes ftypBody;
  putText(ftypBody, "heic"), putBE(ftypBody, 0, 4), putText(ftypBody, "mif1heic");
  const Bytes ftyp = box("ftyp", ftypBody);

  // meta's length does not depend on the offsets it records, so it is built twice.
  auto meta = [&](uint64_t imageAt, uint64_t exifAt) {
    Bytes hdlr;
    putBE(hdlr, 0, 4), putText(hdlr, "pict"), putBE(hdlr, 0, 12), hdlr.push_back(0);
    auto infe = [](uint16_t id, std::string_view type) {
      Bytes e;
      putBE(e, id, 2), putBE(e, 0, 2), putText(e, type), e.push_back(0);
      return fullBox("infe", 2, e);
    };
    Bytes iinf;
    putBE(iinf, 2, 2);
    append(iinf, infe(1, "hvc1")), append(iinf, infe(2, "Exif"));
    // iloc version 1: offsets and lengths of 4 bytes, no base offset, a construction method.
    Bytes iloc;
    iloc.push_back(0x44), iloc.push_back(0x00), putBE(iloc, 2, 2);
    auto item = [&](uint16_t id, uint16_t method, uint64_t at, uint64_t length) {
      putBE(iloc, id, 2), putBE(iloc, method, 2), putBE(iloc, 0, 2), putBE(iloc, 1, 2);
      putBE(iloc, at, 4), putBE(iloc, length, 4);
    };
    item(1, 0, imageAt, image.size());
    item(2, inIdat ? 1 : 0, exifAt, exif.size());
    Bytes body;
    append(body, fullBox("hdlr", 0, hdlr));
    append(body, fullBox("iinf", 0, iinf));
    append(body, fullBox("iloc", 1, iloc));
    if (inIdat) append(body, box("idat", exif));
    return fullBox("meta", 0, body);
  };
  const uint64_t mdatBody = ftyp.size() + meta(0, 0).size() + 8;
  Bytes mdat = image;
  if (!inIdat) append(mdat, exif);
  Bytes b = ftyp;
  append(b, meta(mdatBody, inIdat ? 0 : mdatBody + image.size()));
  append(b, box("mdat", mdat));
  return b;
}

// A movie: ftyp of brand ("qt  " for QuickTime, "isom" for MP4), and a moov whose mvhd (of that
// version) holds created, seconds since 1904-01-01 UTC. QuickTime puts moov after mdat.
inline Bytes movie(std::string_view brand, uint8_t version, uint64_t created) {
  Bytes ftypBody;
  putText(ftypBody, brand), putBE(ftypBody, 0, 4), putText(ftypBody, brand);
  Bytes mvhd;
  const int field = version == 1 ? 8 : 4;
  putBE(mvhd, created, field), putBE(mvhd, created, field);  // created, modified
  putBE(mvhd, 600, 4), putBE(mvhd, 6000, field);             // time scale, duration
  mvhd.resize(mvhd.size() + 80, 0);                          // rate, volume, matrix, ...
  Bytes moov = fullBox("mvhd", version, mvhd);
  append(moov, box("trak", box("tkhd", Bytes(84, 0))));
  const Bytes mdat = box("mdat", Bytes(256, 0x11));
  Bytes b = box("ftyp", ftypBody);
  if (brand == "qt  ") {
    append(b, box("wide", {}));
    append(b, mdat);
    append(b, box("moov", moov));
  } else {
    append(b, box("moov", moov));
    append(b, mdat);
  }
  return b;
}

// Seconds since 1904-01-01 UTC of a Unix time.
inline uint64_t since1904(int64_t unixSeconds) {
  return static_cast<uint64_t>(unixSeconds + 2'082'844'800);
}

}  // namespace pelicove::testing::media_samples
