// Outside text shown on one line of the terminal or the log.
#include <gtest/gtest.h>

#include "base/text.h"

namespace pelicove {
namespace {

TEST(OneLine, ControlsBecomeSpacesAndLongTextIsCutOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string in;
    size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "HTTP 503", 40, "HTTP 503"},
      {"controls", "a\nb\r\tc\x1b[2J\x7f", 40, "a b  c [2J "},
      {"cut", "abcdef", 3, "abc…"},
      {"exactly the limit", "abc", 3, "abc"},
      // "é" is two bytes; a cut after its first byte backs off before it.
      {"inside a sequence", "ab\xC3\xA9", 3, "ab…"},
      {"after a sequence", "\xC3\xA9z", 2, "\xC3\xA9…"},
      {"nothing fits", "\xC3\xA9", 1, "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.in, c.max), c.out);
  }
}

}  // namespace
}  // namespace pelicove
