/*
 * Checks that a Result made from a value reports ok, and one made by fail carries the text.
 */
#include <gtest/gtest.h>

#include "base/result.h"

namespace pelicove {
namespace {

TEST(Result, CarriesValueOrErrorText) {
  Result<int> good = 7;
  Result<int> bad = fail("bad record size");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "bad record size");
}

}  // namespace
}  // namespace pelicove
