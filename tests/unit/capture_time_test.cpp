/*
 * Checks that the date a photo or video was taken is read from its content and put on the
 * published file. Most tests hand sample files, whole or damaged, to readCaptureTime and compare
 * the seconds, or expect no date. One serves huge or hostile files from a sparse source that
 * counts reads, so the work can be bounded without large files. The last sends files through
 * begin, chunk and finish on a real stream and looks at the times on disk, under a fixed zone
 * because dates without an offset depend on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "media/capture_time.h"
#include "media_samples.h"
#include "os_files.h"
#include "receive/handlers.h"
#include "stream_session.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using namespace testing::media_samples;
using media::CaptureTime;

// 2019-07-14 18:30:05 at +02:00, and the same date and time without a zone.
constexpr int64_t kSummer = 1'563'121'805;
// The wall time is counted as if it were UTC: 18:30:05 instead of the true 16:30:05Z, hence two
// hours more.
constexpr int64_t kSummerWall = kSummer + 2 * 3600;
constexpr int64_t kChristmas = 1'703'447'100;  // 2023-12-24T19:45:00Z

// There is no bounds check, so four bytes must exist from at onwards.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void setBE32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// An MP4's moov box, which follows its 20-byte ftyp.
constexpr size_t kMoovAt = 20;
Bytes moovOf(const Bytes& mp4) {
  // The box's first four bytes hold its whole size, header included, so they tell where to stop.
  return Bytes(mp4.begin() + kMoovAt, mp4.begin() + kMoovAt + be32(mp4, kMoovAt));
}

Bytes cut(Bytes b, size_t n) {
  // resize alone would pad a shorter input with zeros; the minimum keeps this a pure cut.
  b.resize(std::min(n, b.size()));
  return b;
}

std::optional<CaptureTime> read(const Bytes& b) {
  media::MemorySource src(b);
  return media::readCaptureTime(src);
}

TEST(CaptureTime, ReadsTheTakenDateOfEachFormat) {
  struct Case {
    const char* name;
    Bytes file;
    CaptureTime want;
  };
  // The western case is 06:30:05 at -08:00, which is 14:30:05Z, two hours before kSummer. A
  // malformed offset is dropped but the date is kept as local time. The last second of 2100 needs
  // mvhd version 1: counted from 1904 it is 6'216'825'599, too large for 32 bits.
  const Case cases[] = {
      {"JPEG with offset", jpeg(exifTiff("2019:07:14 18:30:05", "+02:00")), {kSummer, false}},
      {"JPEG with a western offset",
       jpeg(exifTiff("2019:07:14 06:30:05", "-08:00")),
       {kSummer - 2 * 3600, false}},
      {"JPEG without offset", jpeg(exifTiff("2019:07:14 18:30:05")), {kSummerWall, true}},
      {"JPEG, little-endian TIFF",
       jpeg(exifTiff("2019:07:14 18:30:05", "+02:00", true)),
       {kSummer, false}},
      {"JPEG, malformed offset",
       jpeg(exifTiff("2019:07:14 18:30:05", "+2:00")),
       {kSummerWall, true}},
      {"HEIC, Exif item in mdat",
       heif(exifTiff("2019:07:14 18:30:05", "+02:00")),
       {kSummer, false}},
      {"HEIC, Exif item in idat", heif(exifTiff("2019:07:14 18:30:05"), true), {kSummerWall, true}},
      {"MOV, moov after mdat", movie("qt  ", 0, since1904(kChristmas)), {kChristmas, false}},
      {"MP4, mvhd version 1", movie("isom", 1, since1904(kChristmas)), {kChristmas, false}},
      {"last second of 2100", movie("isom", 1, since1904(4'133'980'799)), {4'133'980'799, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(c.file);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->seconds, c.want.seconds);
    // A local time still needs a zone applied before it is an instant, so losing this flag would
    // shift the date by the zone's offset.
    EXPECT_EQ(got->local, c.want.local);
  }
}

// A date that is impossible, implausible or cut off gives no result at all, not a guess. The year
// bounds are tested close to the edge: the last second of 1989 and the first of 2101 are refused,
// while the last of 2100 is accepted above.
TEST(CaptureTime, FilesWithoutAPlausibleWellFormedDateHaveNone) {
  const Bytes good = jpeg(exifTiff("2019:07:14 18:30:05", "+02:00"));
  const Bytes mp4 = movie("isom", 0, since1904(kChristmas));
  // The moov box claims 16 more bytes than the file has after it.
  Bytes moovPastEnd = mp4;
  setBE32(moovPastEnd, kMoovAt, static_cast<uint32_t>(mp4.size() - kMoovAt + 16));
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"empty", {}},
      {"PNG", png},
      {"JPEG without Exif", jpeg({})},
      {"JPEG cut inside its Exif segment", cut(good, 40)},
      {"JPEG of 1970", jpeg(exifTiff("1970:01:01 00:00:00", "+00:00"))},
      {"JPEG of 1989", jpeg(exifTiff("1989:12:31 23:59:59", "+00:00"))},
      {"JPEG of 2101", jpeg(exifTiff("2101:01:01 00:00:00", "+00:00"))},
      {"blank date", jpeg(exifTiff("    :  :     :  :  "))},
      {"month 13", jpeg(exifTiff("2019:13:14 18:30:05"))},
      {"29 February of a common year", jpeg(exifTiff("2019:02:29 18:30:05"))},
      {"hour 24", jpeg(exifTiff("2019:07:14 24:00:00"))},
      {"dashes", jpeg(exifTiff("2019-07-14 18:30:05"))},
      {"text after the time", jpeg(exifTiff("2019:07:14 18:30:05Z"))},
      {"HEIC cut before its Exif item", cut(heif(exifTiff("2019:07:14 18:30:05")), 300)},
      {"MOV of 1970", movie("qt  ", 0, since1904(0))},
      {"MP4 creation time 0", movie("isom", 0, 0)},
      {"MP4 whose moov runs past the end", moovPastEnd},
      {"MP4 cut inside mvhd", cut(mp4, 8 + 12 + 8 + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.file).has_value());
  }
}

// A file of any declared size: the given bytes at their offsets, zeros elsewhere. Counts what
// is read.
class SparseSource final : public media::ByteSource {
 public:
  explicit SparseSource(uint64_t size) : size_(size) {}
  void put(uint64_t at, const Bytes& b) { parts_[at] = b; }
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, std::span<uint8_t> out) override {
    // Subtracting after the first check avoids offset + out.size(), which could wrap around for an
    // offset near the 64-bit limit. A read that crosses the end fails as a whole and is not
    // counted.
    if (offset > size_ || out.size() > size_ - offset) return false;
    bytesRead += out.size();
    ++reads;
    std::fill(out.begin(), out.end(), 0);
    for (const auto& [at, b] : parts_) {
      for (size_t i = 0; i < b.size(); ++i) {
        // Copies only the bytes of a part that fall inside the requested range, so a read may
        // start or end in the middle of a part.
        if (at + i >= offset && at + i < offset + out.size()) out[at + i - offset] = b[i];
      }
    }
    return true;
  }
  uint64_t bytesRead = 0;
  int reads = 0;

 private:
  uint64_t size_;
  std::map<uint64_t, Bytes> parts_;
};

// A size of 1 means that the real size follows the type as 64 bits. Either size counts the header
// too, so a box at 16 of 6 GiB ends at 16 + 6 GiB.
Bytes header(uint32_t size, std::string_view type, std::optional<uint64_t> large = {}) {
  Bytes b;
  putBE(b, size, 4), putText(b, type);
  if (large) putBE(b, *large, 8);
  return b;
}

// Sizes and counts a hostile file may claim: nothing is believed beyond the file, and what is
// read stays within the bounds whatever the file's size.
TEST(CaptureTime, HostileSizesAreCheckedAndReadingStaysBounded) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const Bytes ftyp = box("ftyp", Bytes{'q', 't', ' ', ' ', 0, 0, 0, 0});  // 16 bytes
  const Bytes moov = moovOf(movie("isom", 1, since1904(kChristmas)));
  Bytes tiffHugeCount = exifTiff("2019:07:14 18:30:05");
  // Both bytes are set, so the count is 65535 in either byte order.
  tiffHugeCount[26] = 0xFF, tiffHugeCount[27] = 0xFF;  // the Exif IFD's entry count
  Bytes tiffTextFar = exifTiff("2019:07:14 18:30:05");
  // An entry has a two-byte tag, a two-byte type and a four-byte count before its offset, which
  // puts the offset 8 bytes in, after the two-byte entry count. Its high byte of 0x7F means an
  // offset of about 2 GiB.
  tiffTextFar[26 + 2 + 8] = 0x7F;  // DateTimeOriginal's text offset far past the end
  Bytes heifHugeExtent = heif(exifTiff("2019:07:14 18:30:05"));
  {
    // The Exif item's extent length, the last field of iloc, made 4 GiB - 1.
    const Bytes marker{'i', 'l', 'o', 'c'};
    const auto at =
        std::search(heifHugeExtent.begin(), heifHugeExtent.end(), marker.begin(), marker.end()) -
        heifHugeExtent.begin();
    // The type comes after the four-byte size, so the box starts four bytes before the match.
    const size_t ilocStart = static_cast<size_t>(at - 4);
    setBE32(heifHugeExtent, ilocStart + be32(heifHugeExtent, ilocStart) - 4, 0xFFFFFFFF);
  }

  // iloc fields of no width: 65535 items of 65535 extents each in 512 KiB, none of them the
  // Exif item's.
  Bytes emptyExtents{0x00, 0x00, 0xFF, 0xFF};
  // Each item takes 8 bytes: i as its id in the top 16 bits, and 0xFFFF as its extent count in the
  // lowest. The extents themselves take no bytes, so about 4.3 billion of them fit in 524'280
  // bytes, and a loop over each would seem to hang.
  for (uint32_t i = 0; i < 0xFFFF; ++i) putBE(emptyExtents, uint64_t{i} << 48 | 0xFFFF, 8);
  Bytes exifEntry;
  // The Exif item has the id 0xFFFF, while the ids above end at 0xFFFE, so no location entry
  // matches it. The zero byte ends its empty name.
  putBE(exifEntry, 0xFFFF'0000, 4), putText(exifEntry, "Exif"), exifEntry.push_back(0);
  Bytes iinf{0x00, 0x01};
  append(iinf, fullBox("infe", 2, exifEntry));
  Bytes metaBody = fullBox("iinf", 0, iinf);
  append(metaBody, fullBox("iloc", 1, emptyExtents));
  const Bytes heifEmptyExtents = fullBox("meta", 0, metaBody);

  std::vector<std::pair<uint64_t, Bytes>> manyBoxes{{0, ftyp}};
  for (uint64_t i = 0; i < 1'000; ++i) manyBoxes.push_back({16 + 8 * i, header(8, "free")});
  // This moov is whole and would give a date if reached, so finding none shows that the walk gives
  // up before passing a thousand boxes.
  manyBoxes.push_back({16 + 8'000, moov});
  Bytes fill(4'096, 0xFF);
  // Makes the first two bytes FF D8, the start of a JPEG. The FF bytes after it are fill that may
  // precede a marker, so a reader has to skip them without end or stop at a limit.
  fill[1] = 0xD8;

  struct Case {
    const char* name;
    uint64_t size;
    std::vector<std::pair<uint64_t, Bytes>> parts;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"moov after a 6 GiB mdat of 64-bit size",
       6 * kGiB + 2'000,
       {{0, ftyp}, {16, header(1, "mdat", 6 * kGiB)}, {16 + 6 * kGiB, moov}},
       kChristmas},
      {"mdat claiming more than the file",
       10'000,
       {{0, ftyp}, {16, header(1, "mdat", uint64_t{1} << 62)}},
       std::nullopt},
      {"box size below its header", 10'000, {{0, ftyp}, {16, header(4, "moov")}}, std::nullopt},
      {"a thousand empty boxes before moov", 0, manyBoxes, std::nullopt},
      {"Exif IFD of 65535 entries", 0, {{0, jpeg(tiffHugeCount)}}, std::nullopt},
      {"date text past the end", 0, {{0, jpeg(tiffTextFar)}}, std::nullopt},
      {"Exif extent of 4 GiB", 0, {{0, heifHugeExtent}}, std::nullopt},
      {"iloc of 65535 items of 65535 empty extents",
       0,
       {{0, ftyp}, {16, heifEmptyExtents}},
       std::nullopt},
      {"JPEG segment longer than the file",
       0,
       {{0, cut(jpeg(exifTiff("2019:07:14 18:30:05")), 30)}},
       std::nullopt},
      {"a JPEG of 1 GiB of fill bytes", kGiB, {{0, fill}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t size = c.size;
    // A case with size 0 is as long as its last part needs; a larger declared size is kept, with
    // zeros filling the gaps.
    for (const auto& [at, b] : c.parts) size = std::max<uint64_t>(size, at + b.size());
    SparseSource src(size);
    for (const auto& [at, b] : c.parts) src.put(at, b);
    const auto got = media::readCaptureTime(src);
    EXPECT_EQ(got ? std::optional<int64_t>(got->seconds) : std::nullopt, c.want);
    // The bound is the same for a file of a few hundred bytes and one of 6 GiB, so the cost of
    // reading does not follow the file's size.
    EXPECT_LE(src.bytesRead, media::kMetadataReadLimit + media::kExifItemLimit);
    EXPECT_LE(src.reads, 2'000);
  }
}

// Files received through the real publish step, dated by what they hold. The zone is set
// before the App's threads start and restored after they end.
class CaptureTimeStamp : public testing::StreamSessionTest {
 protected:
  // Three hours east of UTC, without daylight saving.
  testing::ScopedZone zone{"PCT-3"};
};

TEST_F(CaptureTimeStamp, APublishedFileIsDatedWhenItWasTaken) {
  // Taken before anything is received, so the arrival time of each file cannot be earlier, apart
  // from rounding.
  const int64_t arrival = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  Bytes mp4Cut = movie("isom", 0, since1904(kChristmas));
  // Keeps the 20-byte ftyp, the 8-byte moov header and 10 bytes of mvhd, which end before the
  // creation time.
  mp4Cut.resize(8 + 12 + 8 + 10);
  struct Case {
    const char* name;
    const char* fileName;
    Bytes content;
    std::optional<int64_t> taken;  // nothing: keeps its arrival time
  };
  // The file without an offset is read in the zone set above: 12:00:00 three hours east of UTC is
  // 09:00:00Z, or 1'622'538'000. The HEIC under a .jpg name shows that the content decides the
  // format, not the extension.
  const Case cases[] = {
      {"JPEG with offset", "a.jpg", jpeg(exifTiff("2019:07:14 18:30:05", "+02:00")), kSummer},
      {"JPEG without offset, in the PC's zone", "b.jpg", jpeg(exifTiff("2021:06:01 12:00:00")),
       1'622'538'000},
      {"HEIC", "c.heic", heif(exifTiff("2019:07:14 18:30:05", "+02:00")), kSummer},
      {"MOV", "d.mov", movie("qt  ", 0, since1904(kChristmas)), kChristmas},
      {"MP4", "e.mp4", movie("isom", 1, since1904(kChristmas)), kChristmas},
      {"HEIC content under a JPEG name", "f.jpg", heif(exifTiff("2019:07:14 18:30:05", "+02:00")),
       kSummer},
      {"truncated box", "g.mp4", mp4Cut, std::nullopt},
      {"date of 1970", "h.jpg", jpeg(exifTiff("1970:01:01 00:00:00", "+00:00")), std::nullopt},
      {"no date", "i.jpg", jpeg({}), std::nullopt},
  };
  auto s = stream();
  auto t = std::make_shared<transferState>();
  t->TransferID = "transfer-0001";
  t->SessionID = testing::kSessionID;
  t->Status = "active";
  const auto dir = transferPath(t->TransferID);
  // The partial files go into this folder, and no manifest has been handled that could have made
  // it.
  fs::create_directories(dir);
  for (const auto& c : cases) {
    fileState f;
    f.ID = std::string("file-") + c.fileName;
    f.Name = c.fileName;
    f.Size = static_cast<int64_t>(c.content.size());
    f.PartPath = utf8Path(dir / (f.ID + ".part"));
    f.FinalPath = utf8Path(pathFromUtf8(manualSaveDir(box.app->folders)) / f.Name);
    t->Files.push_back(f);
  }
  // The transfer is put on the stream directly, so the steps below run without a manifest; their
  // ids must match the entries filled in above.
  s->ctx->transfer = t;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = t->Files[i].ID;
    // The order is fixed: begin opens the partial file, the chunk at offset 0 brings the whole
    // content, and finish publishes it under FinalPath, where the times are checked.
    ASSERT_TRUE(beginFile(*s->ctx, t->TransferID, id, 0).ok());
    ASSERT_TRUE(s->sendChunk(id, 0, c.content).ok());
    ASSERT_TRUE(finishFile(*s->ctx, t->TransferID, id, "", 0).ok());
    ASSERT_TRUE(t->Files[i].Completed);
    // Windows shows the creation time too, and it is set alike.
    const auto times = testing::fileTimes(pathFromUtf8(t->Files[i].FinalPath));
    for (const std::optional<int64_t>& at :
         {std::optional<int64_t>(times.modified), times.created}) {
      // The creation time may be empty, in which case only the modified time is checked.
      if (!at) continue;
      if (c.taken) {
        EXPECT_EQ(*at, *c.taken);
      } else {
        // Allows a second of slack, since a file system may store its times more coarsely or
        // slightly behind the system clock.
        EXPECT_GE(*at, arrival - 1);
      }
    }
  }
}

}  // namespace
}  // namespace pelicove
