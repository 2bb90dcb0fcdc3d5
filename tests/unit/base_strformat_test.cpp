/*
 * Checks that printf-style formatting returns the exact text, whatever its length.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/strformat.h"

namespace pelicove {
namespace {

TEST(Strformat, FormatsPrintfStyle) {
  EXPECT_EQ(strformat("session=%s port=%d id=%x %.1f%%", "abc", 45873, 255u, 12.34),
            "session=abc port=45873 id=ff 12.3%");
  EXPECT_EQ(strformat("%s", ""), "");
}

TEST(Strformat, GrowsBeyondAnyFixedBuffer) {
  std::string long_text(10'000, 'x');
  // All 10'002 characters must come back, so a cut at some buffer size shows.
  EXPECT_EQ(strformat("<%s>", long_text.c_str()), "<" + long_text + ">");
}

}  // namespace
}  // namespace pelicove
