// Paths and their UTF-8 text: the Windows encoding of each, with what cannot be converted
// replaced instead of thrown, and names beyond ASCII that come back as they went in.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_path.h"

namespace pelicove {
namespace {

TEST(Utf8Path, Utf16IsTheSameTextAndBadSequencesBecomeReplacements) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  // Each row is checked in both directions, so these texts must convert without loss.
  const Case cases[] = {
      {"ascii", "IMG_0001.JPG", u"IMG_0001.JPG"},
      {"two-byte", "Jörg", u"Jörg"},
      {"three-byte", "照片", u"照片"},
      {"beyond the basic plane", "😀", u"😀"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.what;
  }

  struct Bad {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  // There is one U+FFFD for each bad byte here, not one for each sequence: the encoded surrogate's
  // three bytes give three. The way back is not checked, since a replacement no longer tells what
  // it replaced.
  const Bad bad[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"cut-short sequence", "a\xE7\x85", u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : bad) EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
  // Half a surrogate pair is built from its number because a string literal cannot spell it. Only
  // the half is replaced, and the x beside it stays.
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xD83D)) + u"x"), "\uFFFDx");
  EXPECT_EQ(utf8FromUtf16(u"x" + std::u16string(1, char16_t(0xDE00))), "x\uFFFD");
}

TEST(Utf8Path, NamesBeyondAsciiComeBackAsTheyWentIn) {
  for (const std::string name : {"Jörg", "照片 2024", "Ελλάδα", "smile 😀.png"}) {
    const std::filesystem::path folder = pathFromUtf8("base") / pathFromUtf8(name);
    EXPECT_EQ(utf8Path(folder.filename()), name);
    // The separator is a wide character on Windows, hence the cast before it joins UTF-8 text.
    EXPECT_EQ(utf8Path(folder), utf8Path(pathFromUtf8("base")) +
                                    static_cast<char>(std::filesystem::path::preferred_separator) +
                                    name);
  }
}

}  // namespace
}  // namespace pelicove
