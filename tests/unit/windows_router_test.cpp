// The default route and the UPnP mapping as PowerShell is asked for them, with recorded output in
// place of a router: what is run, within which limit, and which output is believed.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child_results.h"
#include "platform/windows/gateway.h"
#include "platform/windows/upnp.h"

namespace pelicove::platform {
namespace {

using testing::ended;
using testing::exited;

using namespace std::chrono_literals;

// Records the one request and answers with the canned result.
struct Recorder {
  ChildResult answer;
  std::vector<ChildRequest> seen;
  CommandRunner runner() {
    return [this](const ChildRequest& r) {
      seen.push_back(r);
      return answer;
    };
  }
};

void expectHiddenPowerShell(const ChildRequest& r, std::chrono::milliseconds limit) {
  ASSERT_EQ(r.argv.size(), 5u);
  EXPECT_EQ(r.argv[0], "powershell.exe");
  EXPECT_EQ(r.argv[1], "-NoProfile");
  EXPECT_EQ(r.argv[2], "-NonInteractive");
  EXPECT_EQ(r.argv[3], "-Command");
  EXPECT_EQ(r.limit, limit);
}

TEST(WindowsGateway, OnlyOneWholeAddressIsBelieved) {
  struct Case {
    const char* name;
    ChildResult result;
    std::string want;
  };
  const Case cases[] = {
      {"next hop", exited(0, "192.168.1.1"), "192.168.1.1"},
      {"with a line end and spaces", exited(0, " 10.0.0.1\r\n"), "10.0.0.1"},
      {"on-link route", exited(0, "0.0.0.0"), ""},
      {"no route", exited(0, ""), ""},
      {"two lines", exited(0, "192.168.1.1\r\n192.168.2.1\r\n"), ""},
      {"IPv6 next hop", exited(0, "fe80::1"), ""},
      {"an error text", exited(0, "Get-NetRoute : No matching MSFT_NetRoute objects"), ""},
      {"non-zero exit", exited(1, "192.168.1.1"), ""},
      {"timed out", ended(ChildResult::End::TimedOut), ""},
      {"not found", ended(ChildResult::End::NotFound), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder run{c.result, {}};
    EXPECT_EQ(defaultIPv4GatewayVia(run.runner()), c.want);
    ASSERT_EQ(run.seen.size(), 1u);
    expectHiddenPowerShell(run.seen[0], 1200ms);
    EXPECT_NE(run.seen[0].argv[4].find("0.0.0.0/0"), std::string::npos);
    EXPECT_NE(run.seen[0].argv[4].find("NextHop"), std::string::npos);
  }
}

TEST(WindowsUpnp, OneRunTriesThePortsInOrderAndOnlySuccessCounts) {
  struct Case {
    const char* name;
    ChildResult result;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"mapped", exited(0, "203.0.113.7|45873"), "203.0.113.7|45873"},
      {"no default route", exited(2, ""), std::nullopt},
      {"no usable address", exited(3, ""), std::nullopt},
      {"no device", exited(4, ""), std::nullopt},
      {"no port taken", exited(5, ""), std::nullopt},
      {"output of a failed run", exited(1, "203.0.113.7|45873"), std::nullopt},
      {"timed out", ended(ChildResult::End::TimedOut), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder run{c.result, {}};
    EXPECT_EQ(addUpnpTcpMappingVia(run.runner(), 45873, {45873, 51234, 59999}, "Pelicove", 2500ms),
              c.want);
    ASSERT_EQ(run.seen.size(), 1u);
    expectHiddenPowerShell(run.seen[0], 2500ms);
    const std::string& script = run.seen[0].argv[4];
    EXPECT_NE(script.find("@(45873,51234,59999)"), std::string::npos) << script;
    EXPECT_NE(script.find("'TCP', 45873, $a.IPAddress, $true, 'Pelicove'"), std::string::npos)
        << script;
    EXPECT_NE(script.find("HNetCfg.NATUPnP"), std::string::npos);
    EXPECT_NE(script.find("169.254.*"), std::string::npos);
  }
  // A quote in the description cannot end the literal it is written in.
  Recorder quoted{exited(5, ""), {}};
  (void)addUpnpTcpMappingVia(quoted.runner(), 1, {1}, "it's", 2500ms);
  ASSERT_EQ(quoted.seen.size(), 1u);
  EXPECT_NE(quoted.seen[0].argv[4].find("'it''s'"), std::string::npos);
}

}  // namespace
}  // namespace pelicove::platform
#endif
