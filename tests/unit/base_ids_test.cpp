/*
 * Checks the rules for the ids used in names and sessions: which texts count as a general id,
 * which as a key, what random ids look like, and how an automatic session id splits into library
 * and device. The rules are tried on both sides of each length limit and with characters just
 * outside the allowed set. The functions under test take all they need as arguments, so the tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ids.h"
#include "platform/random.h"

namespace pelicove {
namespace {

struct IdCase {
  std::string text;
  bool want;
};

TEST(SafeID, AcceptsOnlyAsciiWordCharactersOfEightToHundred) {
  // The row with é is 9 bytes long, within the limits, so it is its non-ASCII bytes that are
  // refused. The last row passes its length, 9, explicitly to keep the zero byte; a check that
  // stopped there would see eight good characters and accept.
  const IdCase cases[] = {
      {std::string(7, 'a'), false},
      {std::string(8, 'a'), true},
      {std::string(100, 'Z'), true},
      {std::string(101, 'Z'), false},
      {"", false},
      {"ab-CD_09", true},
      {"abcd.efgh", false},
      {"abcd/efgh", false},
      {"abcd efgh", false},
      {"../../etc", false},
      {"abcdefg\xc3\xa9", false},  // é
      {std::string("abcdefgh\0", 9), false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeID(c.text), c.want) << '"' << c.text << '"';
}

TEST(ValidAutoKey, AcceptsExactlySixtyFourLowerHexDigits) {
  const std::string good(64, 'a');
  const IdCase cases[] = {
      {good, true},
      {std::string(32, '0') + std::string(32, 'f'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "A", false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validAutoKey(c.text), c.want) << c.text;
}

TEST(RandomHexID, GivesTwoLowerHexDigitsPerByteAndAtLeastEightBytes) {
  // Pairs of bytes asked for and digits expected: anything below 8 is raised to 8, so 1 gives 16
  // digits, while 16 gives 32.
  const std::pair<size_t, size_t> cases[] = {{0, 16}, {1, 16}, {7, 16}, {8, 16}, {16, 32}};
  for (auto [n, wantLen] : cases) {
    std::string id = platform::randomHexID(n);
    EXPECT_EQ(id.size(), wantLen) << "n=" << n;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  // Two ids of 16 random bytes are equal too rarely to matter, so equality means the source
  // repeats itself.
  EXPECT_NE(platform::randomHexID(16), platform::randomHexID(16));
}

TEST(AutoSessionID, PartsComeOnlyFromAWellFormedAutomaticSessionID) {
  struct Case {
    std::string sessionID;
    std::string library;  // both empty: not parsed
    std::string device;
  };
  // The device id must be 8 to 100 safe characters, so "dev-007" with 7 fails, while the library
  // id may be short or even empty: "auto::device-01" still parses. Callers that need a library
  // must check for that themselves.
  const Case cases[] = {
      {autoSessionID("0123456789abcdef", "device-01"), "0123456789abcdef", "device-01"},
      {"auto:lib:" + std::string(8, 'd'), "lib", std::string(8, 'd')},
      {"auto:lib:" + std::string(100, 'd'), "lib", std::string(100, 'd')},
      {"auto:lib:" + std::string(101, 'd'), "", ""},
      {"auto:lib:dev-007", "", ""},
      {"auto:lib:device.01", "", ""},
      {"auto:lib:device 01", "", ""},
      {"auto:lib:device-01:extra", "", ""},
      {"auto::device-01", "", "device-01"},
      {"auto:device-01", "", ""},
      {"AUTO:lib:device-01", "", ""},
      {"session-0001", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessionID);
    auto parts = parseAutoSessionID(c.sessionID);
    // An empty device stands for a refused text, because no accepted one can have an empty device
    // id.
    EXPECT_EQ(parts.has_value(), !c.device.empty());
    if (!parts) continue;
    EXPECT_EQ(parts->libraryID, c.library);
    EXPECT_EQ(parts->deviceID, c.device);
  }
}

}  // namespace
}  // namespace pelicove
