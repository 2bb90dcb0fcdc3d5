/*
 * Checks the one-line update notice for each level tried, with the version and download page fixed
 * so that only level, availability and dismissal vary.
 */
#include "ui/headless/update_notice.h"

#include <gtest/gtest.h>

namespace pelicove {
namespace {

TEST(HeadlessUpdateNotice, Text) {
  const std::string page = "https://pelicove.example/download";
  struct Case {
    const char* level;
    bool available;
    bool dismissed;
    std::string line;
  };
  // Dismissing a recommended update does not silence it: the line falls back to the wording of a
  // normal one. With nothing available the line is empty.
  const Case cases[] = {
      {"", false, false, ""},
      {"normal", true, false,
       "update available: Pelicove 0.7.0 from https://pelicove.example/download"},
      {"recommended", true, false,
       "update recommended: Pelicove 0.7.0 from https://pelicove.example/download (\"later\" "
       "hides this until the next check)"},
      {"recommended", true, true,
       "update available: Pelicove 0.7.0 from https://pelicove.example/download"},
      {"critical", true, false,
       "critical update required: new transfers are blocked until Pelicove 0.7.0 is installed "
       "from https://pelicove.example/download"},
  };
  for (const auto& c : cases) {
    // The level alone would not tell the two "recommended" cases apart in a failure message.
    SCOPED_TRACE(std::string(c.level) + (c.dismissed ? " dismissed" : ""));
    EXPECT_EQ(updateNoticeLine({c.available, c.level, c.dismissed, "0.7.0", page}), c.line);
  }
}

}  // namespace
}  // namespace pelicove
