// The QR code drawn in the terminal must scan: the half blocks are read back into modules, as a
// phone's camera would see them, and decoded.
#include <gtest/gtest.h>

#include "devservice/qr_png.h"
#include "sessions/qr_image.h"
#include "terminal_qr_reader.h"
#include "ui/headless/qr_terminal.h"

namespace pelicove::testing {
namespace {

TEST(QRTerminal, DrawingReadsBackAsTheSameCodeWithALightQuietZone) {
  struct Case {
    std::string text;
    int scale;
  };
  const Case cases[] = {
      {"pelicove://pair?v=5&s=0123456789abcdef", 1},
      {"pelicove://pair?v=5&s=0123456789abcdef", 3},
      {"https://127.0.0.1:4443/p?s=" + std::string(120, 'a') + "&c=ff00", 8},
      {"short", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at scale " + std::to_string(c.scale));
    auto png = devservice::qrPng(c.text, c.scale);
    ASSERT_TRUE(png.ok());
    auto img = decodeQRPng(std::string(asText(*png)));
    ASSERT_TRUE(img.ok()) << img.error();
    auto bgra = rgbaToBGRA(*img);
    auto read =
        readTerminalQR(qrTerminalText(bgra.pixels, bgra.width, bgra.height), kTerminalQuietZone);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.text);
  }
}

TEST(QRTerminal, ImagesWithoutACodeDrawNothing) {
  const Bytes white(10 * 10 * 4, 0xFF);
  Bytes speck = white;
  speck[0] = speck[1] = speck[2] = 0;  // one dark pixel is no finder pattern
  EXPECT_EQ(qrTerminalText(white, 10, 10), "");
  EXPECT_EQ(qrTerminalText(speck, 10, 10), "");
  EXPECT_EQ(qrTerminalText({}, 0, 0), "");
  EXPECT_EQ(qrTerminalText(white, 20, 20), "") << "fewer bytes than the size says";
}

}  // namespace
}  // namespace pelicove::testing
