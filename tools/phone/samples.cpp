/*
 * Builds a small camera roll on disk for demos: generated PNG pictures in one folder, then a
 * picture reusing the first one's name in a second folder, and optionally a large file of random
 * bytes. The paths are returned in the order they were made. The first failure ends the run, and
 * files already written stay in place.
 */
#include "phone/samples.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/strformat.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace pelicove::phone {
namespace {

Status writePhoto(const std::filesystem::path& path, int seed) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3;
      // The seed shifts the colours so that pictures differ, and the casts wrap modulo 256. With
      // seed 1, the pixel at x = 320, y = 240 becomes 167, 197, 201.
      rgb[i] = static_cast<uint8_t>(x * 255 / kWidth + seed * 40);
      rgb[i + 1] = static_cast<uint8_t>(y * 255 / kHeight + seed * 70);
      rgb[i + 2] = static_cast<uint8_t>((x ^ y) + seed * 25);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0)
    return fail(path.string() + ": " + image.message);
  return {};
}

Status writeBig(const std::filesystem::path& path, int mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + path.string());
  std::vector<uint8_t> block(1 << 20);
  for (int i = 0; i < mib; ++i) {
    // The block is refilled on each round, so the file does not repeat itself every MiB.
    if (auto st = platform::randomFill(block); !st) return st;
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
  }
  // Closing flushes what is still buffered. Stream errors stick, so the one check after it also
  // covers the writes in the loop.
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

}  // namespace

Result<std::vector<std::filesystem::path>> makeSamples(const std::filesystem::path& dir, int photos,
                                                       int bigMiB) {
  auto first = dir / "DCIM" / "100APPLE";
  auto second = dir / "DCIM" / "101APPLE";
  if (auto st = platform::makeDirs(first, 0755); !st) return st.takeError();
  if (auto st = platform::makeDirs(second, 0755); !st) return st.takeError();
  std::vector<std::filesystem::path> files;
  for (int i = 1; i <= photos; ++i) {
    auto p = first / strformat("IMG_%04d.PNG", i);
    if (auto st = writePhoto(p, i); !st) return st.takeError();
    files.push_back(p);
  }
  // Same name as the first photo, different picture: a name collision on the PC.
  auto twin = second / "IMG_0001.PNG";
  // The seed after the last photo's keeps the twin's picture apart from the first photo, which
  // uses seed 1.
  if (auto st = writePhoto(twin, photos + 1); !st) return st.takeError();
  files.push_back(twin);
  // Zero or a negative size leaves the large file out.
  if (bigMiB > 0) {
    auto big = second / "IMG_0002.MOV";
    if (auto st = writeBig(big, bigMiB); !st) return st.takeError();
    files.push_back(big);
  }
  return files;
}

}  // namespace pelicove::phone
