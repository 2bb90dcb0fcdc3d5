// The pairing link and its QR image: what the service draws, the phone reads back exactly, and
// anything damaged or foreign is refused rather than misread.
#include <gtest/gtest.h>
#include <png.h>
#include <qrencode.h>

#include <cstring>
#include <memory>

#include "common/pairing_uri.h"
#include "devservice/qr_png.h"
#include "phone/qr_decode.h"

namespace pelicove::testing {
namespace {

// Turns libqrencode's square of bytes into the decoder's input, row by row from the top left.
phone::QRModules modulesOf(QRcode* code) {
  phone::QRModules m;
  m.width = code->width;
  // Only the lowest bit of each byte is the module's colour. The others say what the module is for
  // and must be masked off.
  for (int i = 0; i < code->width * code->width; ++i) m.dark.push_back((code->data[i] & 1) != 0);
  return m;
}

TEST(PairingQR, EveryVersionTheServiceDrawsReadsBackExactly) {
  // Lengths up to 271 bytes need versions 1 to 10 at level L; 300 texts at three pixel scales
  // also make libqrencode choose each of the eight masks.
  for (int i = 0; i < 300; ++i) {
    // 37 and 271 share no factor, so i from 0 to 270 gives each length from 1 to 271 once: i = 1
    // gives 38, i = 8 gives 26. The last 29 rounds repeat lengths with other text.
    size_t len = static_cast<size_t>(i * 37 % 271 + 1);
    int scale = 1 + i % 3;
    std::string text;
    // Stays within the 95 printable ASCII characters, 32 to 126, and shifts with length and round.
    for (size_t k = 0; k < len; ++k)
      text += static_cast<char>(' ' + (k * 7 + len + static_cast<size_t>(i)) % 95);
    auto png = devservice::qrPng(text, scale);
    ASSERT_TRUE(png.ok()) << png.error();
    auto read = phone::decodeQRPng(*png);
    ASSERT_TRUE(read.ok()) << len << " bytes at scale " << scale << ": " << read.error();
    EXPECT_EQ(*read, text);
  }
}

TEST(PairingQR, NumericAndAlphanumericSegmentsAreRead) {
  for (const char* text :
       {"0123456789012", "HTTPS://PAIR.EXAMPLE/ABC 42", "pelicove 12345 ABCDEF"}) {
    SCOPED_TRACE(text);
    // Unlike the 8-bit call, this one splits the text into numeric, alphanumeric and byte
    // segments. Version 0 picks the smallest that fits, and the final 1 keeps lower-case letters
    // as they are.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text, 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
    ASSERT_TRUE(code);
    auto read = phone::decodeQRModules(modulesOf(code.get()));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, text);
  }
}

// A single wrong module must lead to a refusal, though level L carries enough redundancy to repair
// it: the decoder reads exact images and does not correct.
TEST(PairingQR, DamagedOrForeignImagesAreRefused) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit("pelicove://pair?v=5", 0, QR_ECLEVEL_L), QRcode_free);
  ASSERT_TRUE(code);
  auto damaged = modulesOf(code.get());
  // The bottom-right module always carries data: the first bit of the first codeword.
  damaged.dark.back() = !damaged.dark.back();
  auto read = phone::decodeQRModules(damaged);
  ASSERT_FALSE(read.ok()) << "misread as " << *read;
  EXPECT_EQ(read.error(), "unreadable QR code");

  std::vector<uint8_t> white(100 * 100, 0xFF);
  png_image image;
  // The PNG calls expect unused members to be zero, so this comes before the fields are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = 100;
  image.format = PNG_FORMAT_GRAY;
  // Goes in as the buffer's capacity and comes back as the bytes written, hence the resize after
  // the call.
  png_alloc_size_t size = 1 << 20;
  Bytes blank(size);
  ASSERT_NE(png_image_write_to_memory(&image, blank.data(), &size, 0, white.data(), 0, nullptr), 0);
  blank.resize(size);

  // Version 10 at level L holds 271 bytes, so 400 bytes force a larger symbol. The PNG itself is
  // valid; only its size is refused.
  auto tooLong = devservice::qrPng(std::string(400, 'x'));
  ASSERT_TRUE(tooLong.ok());
  const std::pair<const char*, Bytes> images[] = {
      {"blank image", blank},
      {"not a PNG", toBytes("GIF89a")},
      {"empty file", {}},
      {"a symbol larger than version 10", *tooLong},
  };
  for (const auto& [name, png] : images) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(phone::decodeQRPng(png).ok());
  }
}

TEST(PairingLink, ParsesWhatTheServiceWritesAndRefusesEverythingElse) {
  // The colon, slashes and space in the service address have to survive escaping and come back
  // unchanged.
  tools::PairingURI uri{"https://127.0.0.1:8443/base path", "0123456789abcdef", "code-1234_AB"};
  auto text = tools::formatPairingURI(uri);
  auto parsed = tools::parsePairingURI(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->service, uri.service);
  EXPECT_EQ(parsed->session, uri.session);
  EXPECT_EQ(parsed->code, uri.code);
  EXPECT_TRUE(tools::parsePairingURI("PELICOVE://PAIR?v=5&service=https%3A%2F%2Fh&session="
                                     "0123456789&code=abcdefgh&extra=1")
                  .ok())
      << "scheme case and unknown members do not matter";

  // Apart from the last, each link departs in one place from a form accepted above, so only the
  // named fault can cause the refusal. The session id has 7 characters where 10 passed, the code 3
  // where 8 passed.
  const std::pair<const char*, std::string> refused[] = {
      {"another scheme",
       "https://pair?v=5&service=https%3A%2F%2Fh&session=0123456789&code=abcdefgh"},
      {"another version",
       "pelicove://pair?v=4&service=https%3A%2F%2Fh&session=0123456789&code=abcdefgh"},
      {"plain http service",
       "pelicove://pair?v=5&service=http%3A%2F%2Fh&session=0123456789&code=abcdefgh"},
      {"short session id",
       "pelicove://pair?v=5&service=https%3A%2F%2Fh&session=0123456&code=abcdefgh"},
      {"session id with a dot",
       "pelicove://pair?v=5&service=https%3A%2F%2Fh&session=01234.6789&code=abcdefgh"},
      {"short code", "pelicove://pair?v=5&service=https%3A%2F%2Fh&session=0123456789&code=abc"},
      {"broken escape", "pelicove://pair?v=5&service=https%3A%2&session=0123456789&code=abcdefgh"},
      {"escape at the end",
       "pelicove://pair?v=5&service=https%3A%2F%2Fh&session=0123456789&code=abcdefgh%"},
      {"no query", "pelicove://pair?"},
  };
  for (const auto& [name, link] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tools::parsePairingURI(link).ok());
  }
}

}  // namespace
}  // namespace pelicove::testing
