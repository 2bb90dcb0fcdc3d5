/*
 * Pins the Base64 and hex codecs in both directions, down to the wording of their errors. Decoding
 * returns a result that holds either the bytes or a message, so each test checks ok() before it
 * reads one of them. Base64 is strict about padding, alphabet and white space but lenient about
 * unused bits; hex accepts both cases and writes lower case.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/codec.h"

namespace pelicove {
namespace {

// The hex refusal test reuses this type with the expected error text in encoded.
struct Pair {
  std::string plain;
  std::string encoded;
};

TEST(Base64, MatchesRfc4648Vectors) {
  // The lengths run from 0 to 6 bytes, so each remainder by three occurs: "f" ends in two padding
  // signs, "fo" in one, "foo" in none.
  const Pair cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded << ": " << decoded.error();
    EXPECT_EQ(asText(*decoded), c.plain);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = base64Encode(all);
  // Finding "+" and "/" shows that the standard alphabet is used and not the URL-safe one, which
  // has "-" and "_" in their place.
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  auto back = base64Decode(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
}

// "Z" is 25 (011001) and "h" is 33 (100001). The first eight bits, 01100110, are "f"; the last
// four, 0001, are dropped although not zero. The encoder would write "Zg==".
TEST(Base64, AcceptsNonZeroTrailingBits) {
  auto decoded = base64Decode("Zh==");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(asText(*decoded), "f");
}

TEST(Base64, RefusesAnythingButPaddedStandardAlphabet) {
  const std::string cases[] = {
      "Zg",         "Zm8",       "Zm9vYg",  // missing padding
      "Zg=",        "Z===",      "====",
      "Zm9vYg===",  "Zg==Zg==",  // misplaced padding
      "Zg=a",       "Zm9v Yg==", "Zm9v\nYg==",
      "Zm9vYg==\n", " Zm9v",  // white space
      "Zm9v-_==",   "Zm9v!g==",  "Zm9v\xc3\xa9g==",
  };
  for (const auto& text : cases) {
    auto decoded = base64Decode(text);
    ASSERT_FALSE(decoded.ok()) << '"' << text << '"';
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(decoded.error().rfind("illegal base64 data at input byte ", 0), 0u)
        << decoded.error();
  }
}

TEST(Base64, ReportsTheOffendingInputByte) {
  // A bad character is reported at its own index. For "Zm9vYg" the index is 4, where the
  // incomplete last group of four begins, and not the length 6.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v!g==", "illegal base64 data at input byte 4"},
      {"Zm9vYg", "illegal base64 data at input byte 4"},
      {"Zm9v\nYg==", "illegal base64 data at input byte 4"},
  };
  for (const auto& [text, want] : cases) {
    auto decoded = base64Decode(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), want) << text;
  }
}

TEST(Hex, EncodesLowerCaseAndDecodesBothCases) {
  const Bytes data = {0x00, 0xde, 0xad, 0xBE, 0xef, 0xff};
  EXPECT_EQ(hexEncode(data), "00deadbeefff");
  EXPECT_EQ(hexEncode({}), "");
  for (const char* text : {"00deadbeefff", "00DEADBEEFFF", "00DeAdBeEfFf"}) {
    auto decoded = hexDecode(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, data);
  }
}

TEST(Hex, RefusesBadDigitsAndOddLength) {
  // "ab z" and "0x12" have an even length, so only their digits can be at fault.
  const Pair cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"a", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte"},
      {"0g", "encoding/hex: invalid byte"},
      {"ab z", "encoding/hex: invalid byte"},
      {"abz", "encoding/hex: invalid byte"},  // the bad digit wins over the odd length
      {"0x12", "encoding/hex: invalid byte"},
  };
  for (const auto& c : cases) {
    auto decoded = hexDecode(c.plain);
    ASSERT_FALSE(decoded.ok()) << c.plain;
    EXPECT_EQ(decoded.error(), c.encoded) << c.plain;
  }
}

}  // namespace
}  // namespace pelicove
