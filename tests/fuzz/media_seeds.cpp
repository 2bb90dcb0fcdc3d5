// Writes the capture-date fuzz target's seeds, made-up files built as the unit tests build them:
//   media_seeds <folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "media_samples.h"

int main(int argc, char** argv) {
  using namespace pelicove;
  using namespace pelicove::testing::media_samples;
  if (argc != 2) {
    std::fprintf(stderr, "usage: media_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, Bytes b, size_t keep = SIZE_MAX) {
    // Only ever shortens: without this test, a keep beyond the end would pad the file with zeros,
    // and the SIZE_MAX default would ask for an impossible size.
    if (keep < b.size()) b.resize(keep);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  // This is 2019-07-14 16:30:05 UTC, the same instant as the Exif time 18:30:05 at +02:00, so
  // photo and movie seeds agree.
  const int64_t taken = 1'563'121'805;
  write("jpeg_offset.jpg", jpeg(exifTiff("2019:07:14 18:30:05", "+02:00")));
  write("jpeg_local_le.jpg", jpeg(exifTiff("2019:07:14 18:30:05", "", true)));
  write("jpeg_no_exif.jpg", jpeg({}));
  write("jpeg_1970.jpg", jpeg(exifTiff("1970:01:01 00:00:00", "+00:00")));
  // Keeps just the first 40 bytes, so the file breaks off early.
  write("jpeg_cut.jpg", jpeg(exifTiff("2019:07:14 18:30:05", "+02:00")), 40);
  write("heic_mdat.heic", heif(exifTiff("2019:07:14 18:30:05", "+02:00")));
  write("heic_idat.heic", heif(exifTiff("2019:07:14 18:30:05"), true));
  write("heic_cut.heic", heif(exifTiff("2019:07:14 18:30:05")), 300);
  // Movie headers count seconds from 1904 rather than 1970, a difference of 2,082,844,800 seconds.
  write("mov_v0.mov", movie("qt  ", 0, since1904(taken)));
  write("mp4_v1.mp4", movie("isom", 1, since1904(taken)));
  write("mp4_cut.mp4", movie("isom", 0, since1904(taken)), 38);
  return 0;
}
