// The command line under both rules: the terminal's strict one, where a wrong argument is
// refused, and the one of a program started from a shortcut, where only the first argument
// counts and the rest is ignored. A first "--install-firewall" installs the rule under both.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace pelicove {
namespace {

using Action = CommandLineAction;
using Args = std::vector<std::string>;

TEST(CommandLine, EachRuleReadsTheArgumentsItsWay) {
  struct Case {
    ArgumentRule rule;
    Args args;
    Action action;
    bool headless;
    std::string offending;
    Args ignored;
  };
  constexpr auto kStrict = ArgumentRule::Strict;
  constexpr auto kFirst = ArgumentRule::FirstOnly;
  const Case cases[] = {
      {kStrict, {}, Action::Run, false, "", {}},
      {kStrict, {"--install-firewall"}, Action::InstallFirewall, false, "", {}},
      {kStrict, {"--install-firewall", "ignored"}, Action::InstallFirewall, false, "", {}},
      {kStrict, {"--help"}, Action::Help, false, "", {}},
      {kStrict, {"-h"}, Action::Help, false, "", {}},
      {kStrict, {"--version"}, Action::Version, false, "", {}},
      {kStrict, {"--headless"}, Action::Run, true, "", {}},
      // A known option takes nothing after it: the later argument is named.
      {kStrict,
       {"--version", "--install-firewall"},
       Action::Invalid,
       false,
       "--install-firewall",
       {}},
      {kStrict, {"--headless", "--version"}, Action::Invalid, false, "--version", {}},
      {kStrict, {"extra", "--install-firewall"}, Action::Invalid, false, "extra", {}},
      {kStrict, {"--INSTALL-FIREWALL"}, Action::Invalid, false, "--INSTALL-FIREWALL", {}},
      {kStrict, {"--install-firewall=yes"}, Action::Invalid, false, "--install-firewall=yes", {}},
      {kStrict, {""}, Action::Invalid, false, "", {}},

      {kFirst, {}, Action::Run, false, "", {}},
      {kFirst, {"--install-firewall"}, Action::InstallFirewall, false, "", {}},
      // Later arguments are the elevated instance's own, not ignored ones.
      {kFirst, {"--install-firewall", "x"}, Action::InstallFirewall, false, "", {}},
      {kFirst, {"--help"}, Action::Help, false, "", {}},
      {kFirst, {"-h", "--version"}, Action::Help, false, "", {"--version"}},
      {kFirst, {"--version", "--bogus"}, Action::Version, false, "", {"--bogus"}},
      {kFirst, {"--headless"}, Action::Run, true, "", {}},
      {kFirst, {"--headless", "a b", ""}, Action::Run, true, "", {"a b", ""}},
      // Only the first argument is examined: a known option later on is ignored like any other.
      {kFirst, {"--bogus", "--version"}, Action::Run, false, "", {"--bogus", "--version"}},
      {kFirst, {"/S", "--headless"}, Action::Run, false, "", {"/S", "--headless"}},
      {kFirst,
       {"extra", "--install-firewall"},
       Action::Run,
       false,
       "",
       {"extra", "--install-firewall"}},
      {kFirst, {"--INSTALL-FIREWALL"}, Action::Run, false, "", {"--INSTALL-FIREWALL"}},
      {kFirst,
       {"C:\\Users\\Jörg\\Pictures"},
       Action::Run,
       false,
       "",
       {"C:\\Users\\Jörg\\Pictures"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) +
                 (c.rule == kStrict ? " strict" : " first only"));
    const CommandLine line = parseCommandLine(c.args, c.rule);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.headless, c.headless);
    EXPECT_EQ(line.offending, c.offending);
    EXPECT_EQ(line.ignored, c.ignored);
  }
}

TEST(CommandLine, IgnoredArgumentsMakeOneQuotedLogLine) {
  EXPECT_EQ(ignoredArgumentsText({}), "");
  EXPECT_EQ(ignoredArgumentsText({"--bogus", "two words", ""}),
            "command line: ignored arguments \"--bogus\" \"two words\" \"\"");
  // Outside text: a line break cannot start a forged log line.
  EXPECT_EQ(ignoredArgumentsText({"a\nb"}), "command line: ignored arguments \"a b\"");
}

}  // namespace
}  // namespace pelicove
