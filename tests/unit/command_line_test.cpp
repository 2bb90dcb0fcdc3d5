// The command line: only a first "--install-firewall" installs the firewall rule.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace pelicove {
namespace {

TEST(CommandLine, InstallFirewallOnlyInFirstPosition) {
  struct Case {
    std::vector<std::string> args;
    CommandLineAction action;
    std::string offending;
  };
  const Case cases[] = {
      {{}, CommandLineAction::Run, ""},
      {{"--install-firewall"}, CommandLineAction::InstallFirewall, ""},
      {{"--install-firewall", "ignored"}, CommandLineAction::InstallFirewall, ""},
      {{"--version", "--install-firewall"}, CommandLineAction::Invalid, "--install-firewall"},
      {{"extra", "--install-firewall"}, CommandLineAction::Invalid, "extra"},
      {{"--INSTALL-FIREWALL"}, CommandLineAction::Invalid, "--INSTALL-FIREWALL"},
      {{"--install-firewall=yes"}, CommandLineAction::Invalid, "--install-firewall=yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.offending, c.offending);
  }
}

}  // namespace
}  // namespace pelicove
