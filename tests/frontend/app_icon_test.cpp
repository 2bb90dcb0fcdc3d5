// The program's icons: the mark at every size it is shown at, the ICO files (the one written
// beside the data and the Windows program's resource) read back field by field, and the writing
// beside the data; and the PNG encoding they rest on.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <vector>

#include "platform/png.h"
#include "temp_dir.h"
#include "ui/app_icon.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

uint32_t littleEndian(const Bytes& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

TEST(AppIconPng, EncodedImagesDecodeToTheSamePixels) {
  struct Case {
    int width;
    int height;
  };
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{1, 40}, Case{64, 64}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    platform::RgbaPixels image{c.width, c.height, {}};
    // Every channel, alpha included, varies, so a swapped or dropped channel shows.
    for (int i = 0; i < c.width * c.height * 4; ++i)
      image.pixels.push_back(static_cast<uint8_t>(i * 37 + i / 4));
    auto png = platform::encodePng(image);
    ASSERT_TRUE(png.ok()) << png.error();
    auto back = platform::decodePng(asText(*png), 256);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_EQ(back->pixels, image.pixels);
  }
}

TEST(AppIconPng, ImagesWhosePixelsDoNotFitTheirSizeAreRefused) {
  const platform::RgbaPixels bad[] = {
      {0, 0, {}}, {2, 2, Bytes(15)}, {2, 2, Bytes(17)}, {-1, 4, Bytes(16)}, {4, 0, {}}};
  for (const auto& image : bad) {
    auto png = platform::encodePng(image);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), "png: bad image size");
  }
}

TEST(AppIcon, MarkIsTransparentAtTheCornersOpaqueInTheMiddleAndEdgedInStraightAlpha) {
  std::set<int> sizes(ui::kWindowIconSizes.begin(), ui::kWindowIconSizes.end());
  sizes.insert(ui::kIconFileSizes.begin(), ui::kIconFileSizes.end());
  for (int size : sizes) {
    SCOPED_TRACE(size);
    const auto mark = ui::drawAppIcon(size);
    ASSERT_EQ(mark.width, size);
    ASSERT_EQ(mark.height, size);
    ASSERT_EQ(mark.pixels.size(), static_cast<size_t>(size * size * 4));
    auto pixel = [&](int x, int y) { return &mark.pixels[static_cast<size_t>(y * size + x) * 4]; };
    for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
      EXPECT_EQ(pixel(x, y)[3], 0) << "corner " << x << "," << y;
    EXPECT_EQ(pixel(size / 2, size / 2)[3], 255);
    // Only the blue square reaches the outline: its half-covered pixels keep the full blue, where
    // premultiplied colours would darken the rim.
    int rim = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const uint8_t* p = pixel(x, y);
        if (p[3] == 0 || p[3] == 255) continue;
        ++rim;
        EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{70, 130, 180}))
            << "at " << x << "," << y;
      }
    }
    EXPECT_GT(rim, 0) << "the rounded corners are drawn smooth";
  }
  EXPECT_EQ(ui::drawAppIcon(0).width, 0);
  EXPECT_EQ(ui::drawAppIcon(257).width, 0);
}

struct IconImage {
  int size = 0;
  platform::RgbaPixels pixels;
};

// The images of an ICO file whose entries are all 32-bit square PNGs stored back to back after
// the directory, in the order of the directory; a failure for anything else.
std::vector<IconImage> imagesOf(const Bytes& ico) {
  std::vector<IconImage> images;
  if (ico.size() < 6) {
    ADD_FAILURE() << "no ICO header";
    return images;
  }
  EXPECT_EQ(littleEndian(ico, 0, 2), 0u);
  EXPECT_EQ(littleEndian(ico, 2, 2), 1u) << "type: icon";
  const size_t count = littleEndian(ico, 4, 2);
  if (ico.size() < 6 + 16 * count) {
    ADD_FAILURE() << "the directory is cut short";
    return images;
  }
  size_t next = 6 + 16 * count;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    const int size = ico[entry] == 0 ? 256 : ico[entry];  // 0 stands for 256
    SCOPED_TRACE(size);
    EXPECT_EQ(ico[entry + 1], ico[entry]) << "square";
    EXPECT_EQ(ico[entry + 2], 0) << "no palette";
    EXPECT_EQ(ico[entry + 3], 0);
    EXPECT_EQ(littleEndian(ico, entry + 4, 2), 1u) << "planes";
    EXPECT_EQ(littleEndian(ico, entry + 6, 2), 32u) << "bits per pixel";
    const size_t length = littleEndian(ico, entry + 8, 4);
    const size_t offset = littleEndian(ico, entry + 12, 4);
    EXPECT_EQ(offset, next);
    if (offset + length > ico.size()) {
      ADD_FAILURE() << "image beyond the end of the file";
      return images;
    }
    auto image = platform::decodePng(asText(ByteView(ico).subspan(offset, length)), 256);
    if (!image.ok()) {
      ADD_FAILURE() << image.error();
      return images;
    }
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    images.push_back({size, std::move(*image)});
    next = offset + length;
  }
  EXPECT_EQ(next, ico.size()) << "nothing after the last image";
  return images;
}

// Both icon files hold the mark as drawAppIcon draws it now, at their sizes in their order.
void expectMarkAt(const std::vector<IconImage>& images, std::span<const int> sizes,
                  const std::string& advice) {
  std::vector<int> found;
  for (const auto& image : images) found.push_back(image.size);
  EXPECT_EQ(found, std::vector<int>(sizes.begin(), sizes.end())) << advice;
  for (const auto& image : images) {
    EXPECT_TRUE(image.pixels.pixels == ui::drawAppIcon(image.size).pixels)
        << "the " << image.size << " px image differs from the drawn mark. " << advice;
  }
}

TEST(AppIcon, IconFileHoldsEachSizeAsAPngWhereItsEntrySays) {
  expectMarkAt(imagesOf(ui::appIconFile()), ui::kIconFileSizes, "");
}

// The Windows program's icon resource is a file kept in the tree, since the cross build runs no
// program of its own: a changed mark must come with a regenerated file.
TEST(AppIcon, ResourceIconHoldsTheMarkAtEveryWindowSize) {
  const std::string advice =
      "Regenerate " PELICOVE_APP_ICON_FILE
      " with `build/debug/tools/icons/pelicove-icons --ico src/app/pelicove.ico` and commit it.";
  const std::string ico = readFile(fs::path(PELICOVE_APP_ICON_FILE));
  ASSERT_FALSE(ico.empty()) << advice;
  expectMarkAt(imagesOf(toBytes(ico)), ui::kWindowIconSizes, advice);
}

TEST(AppIcon, FileIsWrittenPrivateOverAnEarlierReadOnlyOne) {
  TempDir dir;
  const fs::path earlier = dir.path() / "pelicove.ico";
  writeFile(earlier, "an older icon");
  fs::permissions(earlier, fs::perms::owner_read);
  auto path = ui::writeAppIconFile(dir.path());
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, earlier);
  const Bytes ico = ui::appIconFile();
  EXPECT_EQ(readFile(earlier), asText(ico));
  EXPECT_EQ(modeOf(earlier), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside it";

  auto missing = ui::writeAppIconFile(dir.path() / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("gone"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace pelicove::testing
