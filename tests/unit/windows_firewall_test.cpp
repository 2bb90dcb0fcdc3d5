// Windows Firewall as PowerShell and netsh are asked about it, with recorded output in place of
// the firewall: the inspection's script and its literals, the netsh runs of the installation,
// and how the check and the elevated instance read what those programs print.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_results.h"
#include "firewall/firewall_rule.h"
#include "platform/firewall.h"
#include "platform/windows/argv_quoting.h"
#include "platform/windows/powershell_literal.h"
#include "platform/windows/wide.h"
#include "temp_dir.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildRequest;
using platform::ChildResult;

const std::string kExe = "C:\\Program Files\\Pelicove\\pelicove.exe";

// Records each request and answers with the canned results in turn (the last repeats).
struct Recorder {
  std::vector<ChildResult> answers;
  std::vector<ChildRequest> seen;
  platform::FirewallTools tools() {
    return {[this](const ChildRequest& r) {
              seen.push_back(r);
              return answers[std::min(seen.size() - 1, answers.size() - 1)];
            },
            {}};
  }
};

// The length in bytes of the quote character PowerShell reads at text[i], or 0: "'" and the
// typographic U+2018 to U+201B.
size_t quoteAt(std::string_view text, size_t i) {
  if (i < text.size() && text[i] == '\'') return 1;
  if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
    const auto last = static_cast<unsigned char>(text[i + 2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

// Reads a single-quoted literal at the start of text as PowerShell's tokenizer does: any quote
// character followed by another stands for the second one, a quote character alone ends it.
// The value and the length read; nothing when it never ends.
std::optional<std::pair<std::string, size_t>> readLiteral(std::string_view text) {
  size_t i = quoteAt(text, 0);
  if (i == 0) return std::nullopt;
  std::string value;
  while (i < text.size()) {
    if (const size_t q = quoteAt(text, i)) {
      const size_t second = quoteAt(text, i + q);
      if (second == 0) return std::make_pair(value, i + q);
      value.append(text.substr(i + q, second));
      i += q + second;
    } else {
      value += text[i++];
    }
  }
  return std::nullopt;
}

TEST(PowerShellLiteral, EveryTextComesBackWholeAndEndsWhereItShould) {
  struct Case {
    std::string text, literal;
  };
  const Case cases[] = {
      {"Pelicove Direct", "'Pelicove Direct'"},
      {"", "''"},
      {"C:\\Users\\O'Brien\\pelicove.exe", "'C:\\Users\\O''Brien\\pelicove.exe'"},
      {"'", "''''"},
      {"‘left’ and ‚low‛", "'‘‘left’’ and ‚‚low‛‛'"},
      {"$env:TEMP `n \"quoted\" $(calc) @{}", "'$env:TEMP `n \"quoted\" $(calc) @{}'"},
      {"D:\\Größe 写真 ☃", "'D:\\Größe 写真 ☃'"},
      // U+201C and U+201D are double quotes: nothing to a single-quoted literal.
      {"“double”", "'“double”'"},
      // Bytes of a quote's encoding that are not that quote stay single.
      {"\xE2\x80\x97 \xE2\x80\x9C \xE2\x80", "'\xE2\x80\x97 \xE2\x80\x9C \xE2\x80'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string literal = platform::win::powerShellLiteral(c.text);
    EXPECT_EQ(literal, c.literal);
    // Read back from inside a script, the literal gives the text and ends where it should.
    const auto read = readLiteral(literal + "; Remove-Item 'x'");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->first, c.text);
    EXPECT_EQ(read->second, literal.size());
  }
}

void expectInspection(const ChildRequest& r) {
  ASSERT_EQ(r.argv.size(), 5u);
  EXPECT_EQ(r.argv[0], "powershell.exe");
  EXPECT_EQ(r.argv[1], "-NoProfile");
  EXPECT_EQ(r.argv[2], "-NonInteractive");
  EXPECT_EQ(r.argv[3], "-Command");
  EXPECT_EQ(r.limit, 4s);
  EXPECT_TRUE(r.environment.empty());
}

TEST(WindowsFirewallInspection, TheScriptChecksTheRuleWithItsNameAndProgramQuoted) {
  struct Case {
    const char* name;
    std::string program;
  };
  const Case cases[] = {
      {"plain", kExe},
      {"quotes of every kind", "C:\\Users\\O'Brien\\‘Apps’ ‚x‛\\pelicove.exe"},
      {"PowerShell's specials", "C:\\Users\\$env:USERNAME\\`(a)\\pelicove.exe"},
      {"non-ASCII", "D:\\Programme\\Größe 写真\\pelicove.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder run{{exited(0, "OK")}, {}};
    auto r = platform::inspectFirewallRule(firewallRuleFor(c.program), run.tools(), 4s);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(run.seen.size(), 1u);
    expectInspection(run.seen[0]);
    const std::string& script = run.seen[0].argv[4];
    EXPECT_EQ(script.find_first_of("\r\n"), std::string::npos) << script;
    // The name is looked up and the program compared, each in a literal that reads back whole.
    for (const auto& [before, value] :
         {std::pair<std::string, std::string>{"$policy.Rules.Item(", "Pelicove Direct"},
          {"[string]::Equals([string]$app, ", c.program}}) {
      const size_t at = script.find(before);
      ASSERT_NE(at, std::string::npos) << before << " in " << script;
      const auto read = readLiteral(std::string_view(script).substr(at + before.size()));
      ASSERT_TRUE(read.has_value()) << script;
      EXPECT_EQ(read->first, value);
    }
    for (const char* part :
         {"$ErrorActionPreference = 'Stop'", "New-Object -ComObject HNetCfg.FwPolicy2",
          "'CHECKERROR'", "'MISSING'", "'STALE'", "'OK'", "$rule.Enabled", "$rule.Direction -eq 1",
          "$rule.Action -eq 1", "$rule.Protocol -eq 6", "($rule.Profiles -band 7) -eq 7",
          "[IO.Path]::GetFullPath($app)", "[StringComparison]::OrdinalIgnoreCase",
          "-replace '\\s', ''", "-split ','", "$ports -contains '45873-45883'",
          "$ports -contains '45973-45983'"}) {
      EXPECT_NE(script.find(part), std::string::npos) << part;
    }
  }
}

TEST(WindowsFirewallInspection, PowerShellsOutputThroughTheCheck) {
  struct Case {
    const char* name;
    ChildResult result;
    std::optional<bool> installed;
    std::string error;
  };
  const Case cases[] = {
      {"OK", exited(0, "OK\r\n"), true, ""},
      {"OK after a byte-order mark", exited(0, "\xEF\xBB\xBFOK"), true, ""},
      {"STALE", exited(0, "STALE\r\n"), false, ""},
      {"MISSING", exited(0, "MISSING"), false, ""},
      {"CHECKERROR", exited(0, "CHECKERROR\r\n"), std::nullopt,
       "Windows Firewall inspection unavailable"},
      {"an error text on standard output",
       exited(0,
              "New-Object : Retrieving the COM class factory for component with CLSID "
              "{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD} failed\r\n"),
       std::nullopt, "unexpected firewall check result"},
      {"nothing", exited(0, ""), std::nullopt, "unexpected firewall check result"},
      {"slower than 4 s", ended(ChildResult::End::TimedOut), std::nullopt,
       "powershell.exe: timed out after 4 s"},
      {"non-zero exit", exited(1, "OK", "The term 'New-Object' is not recognized\r\n"),
       std::nullopt, "powershell.exe: exit status 1 (The term 'New-Object' is not recognized)"},
      {"no PowerShell", ended(ChildResult::End::NotFound), std::nullopt,
       "powershell.exe: not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder run{{c.result}, {}};
    FirewallHost host;
    host.executablePath = [] { return kExe; };
    host.inspect = [&run](const platform::FirewallRule& rule) {
      return platform::inspectFirewallRule(rule, run.tools(), 4s);
    };
    auto r = firewallRuleInstalled(host);
    ASSERT_EQ(run.seen.size(), 1u);
    expectInspection(run.seen[0]);
    if (c.installed) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.installed);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::vector<std::wstring> wide;
  for (const auto& a : argv) wide.push_back(platform::win::wideOf(a));
  return platform::win::commandLineOf(wide).value_or(L"");
}

TEST(WindowsFirewallInstallation, NetshDeletesThenAddsAndOnlyTheAddCounts) {
  const ChildResult ok = exited(0, "Ok.\r\n\r\n");
  const ChildResult noRule = exited(1, "\r\nNo rules match the specified criteria.\r\n\r\n");
  const ChildResult notElevated =
      exited(1, "The requested operation requires elevation (Run as administrator).\r\n\r\n");
  struct Case {
    const char* name;
    std::vector<ChildResult> answers;  // delete, add
    int code;
    std::string why;
  };
  const Case cases[] = {
      {"replaced", {ok, ok}, 0, ""},
      {"nothing to delete", {noRule, ok}, 0, ""},
      {"delete timed out", {ended(ChildResult::End::TimedOut), ok}, 0, ""},
      {"add refused",
       {noRule, notElevated},
       3,
       "netsh.exe: exit status 1 (The requested operation requires elevation (Run as "
       "administrator).)"},
      {"add timed out",
       {ok, ended(ChildResult::End::TimedOut)},
       3,
       "netsh.exe: timed out after 60 s"},
      {"no netsh", {ended(ChildResult::End::NotFound)}, 3, "netsh.exe: not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Recorder run{c.answers, {}};
    FirewallHost host;
    host.executablePath = [] { return kExe; };
    host.install = [&run](const platform::FirewallRule& rule) {
      return platform::replaceFirewallRule(rule, run.tools());
    };
    std::string why;
    EXPECT_EQ(installFirewallRule(host, tmp.path(), &why), c.code);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fs::exists(firewallMarkerPath(tmp.path())), c.code == 0);

    ASSERT_EQ(run.seen.size(), 2u);
    EXPECT_EQ(run.seen[0].argv,
              (std::vector<std::string>{"netsh.exe", "advfirewall", "firewall", "delete", "rule",
                                        "name=Pelicove Direct"}));
    const std::vector<std::string> add = {"netsh.exe",
                                          "advfirewall",
                                          "firewall",
                                          "add",
                                          "rule",
                                          "name=Pelicove Direct",
                                          "dir=in",
                                          "action=allow",
                                          "program=" + kExe,
                                          "enable=yes",
                                          "profile=any",
                                          "protocol=TCP",
                                          "localport=45873-45883,45973-45983"};
    EXPECT_EQ(run.seen[1].argv, add);
    // Arguments with spaces are one quoted argument each on netsh's command line.
    EXPECT_EQ(commandLine(add),
              L"netsh.exe advfirewall firewall add rule \"name=Pelicove Direct\" dir=in "
              L"action=allow \"program=C:\\Program Files\\Pelicove\\pelicove.exe\" enable=yes "
              L"profile=any protocol=TCP localport=45873-45883,45973-45983");
  }
}

}  // namespace
}  // namespace pelicove::testing
#endif
