/*
 * Covers the decision whether a client is offered an update, from the parts to the whole: reading
 * and ordering version texts, accepting a download URL, then judging a complete policy.
 * normalizeClientUpdatePolicy gives either the cleaned policy or an error text, and
 * effectiveClientUpdate weighs the same policy against the local version. The policy table runs
 * each case through both, so they must report the same error for the same fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/client_version.h"
#include "update/update_policy.h"

namespace pelicove {
namespace {

// Download URLs are held to this domain and its subdomains.
constexpr const char* kDomain = "pelicove.example";
constexpr const char* kDownload = "https://pelicove.example/download";

TEST(ClientVersion, ParsesTheVersionTextsAndOrdersThem) {
  struct Case {
    const char* text;
    bool parses;
  };
  // A single v or V counts only as the very first character, and blanks around the rest are
  // dropped: "v 0.6.51" parses, " v0.6.51" does not. Exactly three numbers of plain digits are
  // needed, each at most 1000000. The limit is on the value and not on the digits, so
  // "000000000001" is simply 1.
  const Case cases[] = {{"0.6.51", true},       {"V0.6.51", true},         {"v0.6.51", true},
                        {" 0.6.51\t", true},    {"V0.6.51 ", true},        {"v 0.6.51", true},
                        {" v0.6.51", false},    {"vv0.6.51", false},       {"0.6", false},
                        {"0.6.51.1", false},    {"1000000.0.0", true},     {"1000001.0.0", false},
                        {"0.0.1000001", false}, {"01.02.03", true},        {"0..1", false},
                        {"0.6.", false},        {".6.51", false},          {"0.6.5a", false},
                        {"+1.2.3", false},      {"1.2.-3", false},         {"", false},
                        {"0.6.51 beta", false}, {"000000000001.0.0", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(parseClientVersion(c.text).has_value(), c.parses) << '"' << c.text << '"';
  }
  EXPECT_EQ(*parseClientVersion("01.02.03"), (ClientVersion{1, 2, 3}));

  struct Order {
    const char* a;
    const char* b;
    int order;
    bool ok;
  };
  // Numbers are compared part by part and not as text: 0.10.0 is newer than 0.9.99 because 10 > 9.
  // An order of 0 means equal only when ok is true; an unreadable text on either side also gives
  // 0, so ok has to be looked at first.
  const Order orders[] = {
      {"01.02.03", "1.2.3", 0, true},  {"0.6.51", "0.7.0", -1, true},
      {"0.10.0", "0.9.99", 1, true},   {"1.0.0", "0.999999.999999", 1, true},
      {"0.6.51", "V0.6.51 ", 0, true}, {"0.6.51", "0.6", 0, false},
      {"bad", "0.6.51", 0, false},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
    const auto r = compareClientVersions(o.a, o.b);
    EXPECT_EQ(r.order, o.order);
    EXPECT_EQ(r.ok, o.ok);
  }
}

TEST(ClientUpdateURL, OnlyTheProductsDownloadPagesOverHttps) {
  struct Case {
    const char* url;
    bool valid;
  };
  // The path must be "/download" or go on below it after a slash, so "/downloads" and
  // "/download.exe" fail. It is judged after decoding and after dot segments are resolved:
  // "%64ownload" is "download" and "/other/../download" passes, while "/download/../evil" ends up
  // at "/evil" and fails.
  const Case cases[] = {
      {"https://pelicove.example/download", true},
      {"  https://pelicove.example/download  ", true},
      {"HTTPS://Pelicove.Example/download", true},
      {"https://pelicove.example/download/", true},
      {"https://pelicove.example/download/windows/0.7.0?channel=stable", true},
      {"https://www.pelicove.example/download", true},
      {"https://a.b.pelicove.example:8443/download", true},
      {"https://pelicove.example/%64ownload", true},
      {"https://evilpelicove.example/download", false},
      {"https://pelicove.example.evil.test/download", false},
      {"https://pelicove.example./download", false},
      {"https://xn--pelicve-2ua.example/download", false},
      {"https://pеlicove.example/download", false},  // a Cyrillic "е"
      {"https://user@pelicove.example/download", false},
      {"https://user:pw@pelicove.example/download", false},
      {"https://evil.test\\@pelicove.example/download", false},
      {"https://pelicove.example/download#top", false},
      {"https://pelicove.example/downloads", false},
      {"https://pelicove.example/download.exe", false},
      {"https://pelicove.example/other/download", false},
      {"https://pelicove.example/%2Fdownload", false},
      {"https://pelicove.example/download/../evil", false},
      {"https://pelicove.example/other/../download", true},
      {"https://pelicove.example/", false},
      {"http://pelicove.example/download", false},
      {"ftp://pelicove.example/download", false},
      {"pelicove.example/download", false},
      {"//pelicove.example/download", false},
      {"https:///download", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validClientUpdateURL(c.url, kDomain), c.valid) << c.url;
  }
}

// Fills in a valid URL and platform so that a case spells out only what it varies. The returned
// fields are positional and in another order than the parameters: the platform comes last here but
// first in the policy.
windowsClientUpdatePolicy policy(std::string latest, std::string minimum, std::string level,
                                 bool mandatory = false, std::string url = kDownload,
                                 std::string platform = "windows") {
  return {std::move(platform), std::move(latest), std::move(minimum),
          std::move(level),    mandatory,         std::move(url)};
}

TEST(ClientUpdatePolicy, ChecksTheWholePolicyAndWorksOutTheLevel) {
  struct Case {
    const char* name;
    windowsClientUpdatePolicy p;
    std::string error;  // empty: valid
    bool available;
    std::string level;
  };
  // The expected results are for a local version of 0.6.51. An equal or older latest version
  // offers nothing, even if critical and mandatory, and the level is then empty. A minimum of
  // 0.6.52 lies above the local version and turns "normal" into "critical"; a minimum of 0.6.51
  // does not. Versions are trimmed before they are parsed here, so " V0.6.51" is accepted although
  // parseClientVersion refuses a blank before the v.
  const Case cases[] = {
      {"equal versions", policy("0.6.51", "0.6.51", "critical", true), "", false, ""},
      {"equal after normalising", policy(" V0.6.51", "0.1.0", "recommended"), "", false, ""},
      {"newer than the latest", policy("0.6.50", "0.1.0", "critical", true), "", false, ""},
      {"normal", policy("0.7.0", "0.1.0", "normal"), "", true, "normal"},
      {"recommended", policy("0.7.0", "0.1.0", " Recommended "), "", true, "recommended"},
      {"critical level", policy("0.7.0", "0.1.0", "CRITICAL"), "", true, "critical"},
      {"below the minimum", policy("0.7.0", "0.6.52", "normal"), "", true, "critical"},
      {"at the minimum", policy("0.7.0", "0.6.51", "normal"), "", true, "normal"},
      {"mandatory", policy("0.7.0", "0.1.0", "recommended", true), "", true, "critical"},
      {"no platform", policy("0.7.0", "0.1.0", "normal", false, kDownload, ""), "", true, "normal"},
      {"platform in another case", policy("0.7.0", "0.1.0", "normal", false, kDownload, " Windows"),
       "", true, "normal"},
      {"wrong platform", policy("0.7.0", "0.1.0", "normal", false, kDownload, "macos"),
       "wrong platform", false, ""},
      {"bad latest", policy("0.7", "0.1.0", "normal"), "bad latest version", false, ""},
      {"empty minimum", policy("0.7.0", "", "normal"), "bad minimum version", false, ""},
      {"minimum newer", policy("0.7.0", "0.7.1", "normal"), "minimum newer than latest", false, ""},
      {"bad level", policy("0.7.0", "0.1.0", "urgent"), "bad update level", false, ""},
      {"empty level", policy("0.7.0", "0.1.0", ""), "bad update level", false, ""},
      {"unsafe URL", policy("0.7.0", "0.1.0", "normal", false, "https://evil.test/download"),
       "unsafe update URL", false, ""},
      {"URL on a look-alike",
       policy("0.7.0", "0.1.0", "normal", false, "https://xpelicove.example/download"),
       "unsafe update URL", false, ""},
      // The first violation wins.
      {"two faults", policy("x", "y", "z", false, "", "linux"), "wrong platform", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto normal = normalizeClientUpdatePolicy(c.p, kDomain);
    auto effective = effectiveClientUpdate("0.6.51", c.p, kDomain);
    if (!c.error.empty()) {
      ASSERT_FALSE(normal.ok());
      EXPECT_EQ(normal.error(), c.error);
      ASSERT_FALSE(effective.ok());
      EXPECT_EQ(effective.error(), c.error);
      // A failed result has no policy or level to read, so the checks below are for valid policies
      // only.
      continue;
    }
    ASSERT_TRUE(normal.ok()) << normal.error();
    ASSERT_TRUE(effective.ok()) << effective.error();
    EXPECT_EQ(effective->available, c.available);
    EXPECT_EQ(effective->level, c.level);
  }
  // The cleaned policy has no blanks or version prefixes left, and its level and platform are in
  // lower case, so later code can compare the fields directly.
  auto normal =
      normalizeClientUpdatePolicy(policy("V0.7.0 ", "v0.1.0", " Critical ", false,
                                         " https://pelicove.example/download ", " WINDOWS "),
                                  kDomain);
  ASSERT_TRUE(normal.ok());
  EXPECT_EQ(normal->LatestVersion, "0.7.0");
  EXPECT_EQ(normal->MinimumVersion, "0.1.0");
  EXPECT_EQ(normal->Level, "critical");
  EXPECT_EQ(normal->Platform, "windows");
  EXPECT_EQ(normal->UpdateURL, "https://pelicove.example/download");

  // The policy itself is valid here; "0.6" lacks its third number, so the error has to name the
  // local version instead.
  auto local = effectiveClientUpdate("0.6", policy("0.7.0", "0.1.0", "normal"), kDomain);
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error(), "bad local version");
}

}  // namespace
}  // namespace pelicove
