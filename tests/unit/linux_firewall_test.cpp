// The Linux stand-in for Windows Firewall (platform/firewall.h) against canned answers of ufw,
// firewall-cmd and pkexec: what it asks, what it concludes, what it would run. No tool runs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "child_results.h"
#include "platform/firewall.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

using testing::ended;
using testing::exited;

using End = ChildResult::End;
using testing::TempDir;
using testing::writeFile;

// Ranges are written here with a dash, "45873-45883,45973-45983". The ufw expectations below carry
// them as 45873:45883,45973:45983 in one rule, and the firewall-cmd ones as one --add-port per
// range, so both conversions are under test.
const FirewallRule kRule{"Pelicove Direct", "/opt/pelicove/bin/pelicove",
                         "45873-45883,45973-45983"};

// Answers by the whole command line (words joined by "|"); a command it has no answer for is a
// failure of the test and "not found".
struct CannedTools {
  // An answer that is not used is no failure; only a command missing from this map is. Tests that
  // care about which commands ran must compare ran as well.
  std::map<std::string, ChildResult> answers;
  std::vector<std::string> ran;
  std::vector<std::chrono::milliseconds> limits;
  TempDir tmp;
  std::string ufwConfig = "ENABLED=no\n";

  // The returned runner holds this object's address, so the CannedTools must stay in place for as
  // long as the tools are used. Set ufwConfig first, since the file is written here, once per
  // call.
  FirewallTools tools() {
    writeFile(tmp.path() / "ufw.conf", ufwConfig);
    return {[this](const ChildRequest& request) {
              std::string line;
              // The separator keeps word boundaries visible: {"ufw", "status"} becomes
              // "ufw|status", while a name with a space, such as "Pelicove Direct", stays one
              // word. A command that split the name would give another key and fail.
              for (const auto& w : request.argv) line += (line.empty() ? "" : "|") + w;
              ran.push_back(line);
              limits.push_back(request.limit);
              // The tools' words are read in English.
              EXPECT_EQ(request.environment, std::vector<std::string>{"LC_ALL=C"}) << line;
              // A lookup with operator[] would insert a default result for an unknown command and
              // hide it, hence find.
              auto it = answers.find(line);
              if (it == answers.end()) {
                // This failure is not fatal, because a fatal one cannot be used in a function that
                // returns a value. The code under test goes on with NotFound, and the rest of its
                // commands still get recorded.
                ADD_FAILURE() << "unexpected command " << line;
                return ended(End::NotFound);
              }
              return it->second;
            },
            tmp.path() / "ufw.conf"};
  }
};

// The status line and the column headings come before the rules. The inspection has to step over
// them without taking them for rules.
const std::string kUfwHeader =
    "Status: active\n\nTo                         Action      From\n"
    "--                         ------      ----\n";
// A rule that counts as right: both ranges, TCP, ALLOW, from Anywhere, with the rule's name as the
// comment after "#".
const std::string kUfwRule =
    "45873:45883,45973:45983/tcp ALLOW       Anywhere                   # Pelicove Direct\n";
// The IPv6 twin differs by "(v6)" in both the To and From columns. On its own it is not enough;
// see the case with only the IPv6 half.
const std::string kUfwRule6 =
    "45873:45883,45973:45983/tcp (v6) ALLOW       Anywhere (v6)              # Pelicove Direct\n";
// Here the ports stand on one line separated by a space, each with its own "/tcp", unlike ufw's
// comma list with a single protocol.
const std::string kInfo =
    "pelicove-direct\n  ports: 45873-45883/tcp 45973-45983/tcp\n  protocols: \n"
    "  source-ports: \n  modules: \n  destination: \n";

// OK stands both for a correct rule and for no active firewall. MISSING means that nothing carries
// the rule's name, STALE that something does but does not open both TCP ranges to everyone, and
// CHECKERROR that the state could not be learned. Only the ufw timeout comes back as an error
// instead of an answer.
TEST(LinuxFirewallInspection, AnswersAsTheWindowsScriptPrints) {
  using Answers = std::map<std::string, ChildResult>;
  const ChildResult none = ended(End::NotFound);
  // With this reply ufw's state is unknown, so the ENABLED line of ufw.conf decides what happens
  // next.
  const ChildResult notRoot = exited(1, "", "ERROR: You need to be root to run this script\n");
  // ufw enabled and asked by root, listing these rule lines.
  auto ufw = [](const std::string& rules) {
    return Answers{{"ufw|status", exited(0, kUfwHeader + rules)}};
  };
  // A rule line commented with the rule's name.
  auto ours = [](const std::string& rule) { return rule + "  # Pelicove Direct\n"; };
  // firewalld running, with these answers about the service.
  auto firewalld = [&](ChildResult info, ChildResult query = exited(0, "yes\n")) {
    return Answers{{"ufw|status", none},
                   {"firewall-cmd|--state", exited(0, "running\n")},
                   {"firewall-cmd|--info-service=pelicove-direct", info},
                   {"firewall-cmd|--query-service=pelicove-direct", query}};
  };
  // An unrelated rule, which must neither count as ours nor disturb finding it.
  const std::string ssh = "22/tcp                     ALLOW       Anywhere\n";
  struct Case {
    const char* name;
    Answers answers;
    std::string ufwConfig;
    std::string answer;  // or the error's text
    // When true, answer holds the text expected from r.error(); cases that expect a plain answer
    // leave it out.
    bool failed = false;
  };
  // Where ufw wants root, ENABLED=yes gives CHECKERROR, as an active firewall has rules that
  // cannot be read. ENABLED=no moves on to firewall-cmd, which is not found, so the answer is OK.
  // Without an ENABLED line the answer is CHECKERROR too, and as that case has no firewall-cmd
  // answer, asking for it would fail the test.
  const Case cases[] = {
      {"no host firewall", {{"ufw|status", none}, {"firewall-cmd|--state", none}}, "", "OK"},
      {"ufw inactive, firewalld not running",
       {{"ufw|status", exited(0, "Status: inactive\n")},
        {"firewall-cmd|--state", exited(252, "not running\n")}},
       "",
       "OK"},
      {"ufw with the rule", ufw(ssh + kUfwRule + kUfwRule6), "", "OK"},
      {"ufw without it", ufw(ssh), "", "MISSING"},
      {"ufw with only its IPv6 half", ufw(kUfwRule6), "", "STALE"},
      {"ufw rule denies", ufw(ours("45873:45883,45973:45983/tcp DENY Anywhere")), "", "STALE"},
      {"ufw rule for one range", ufw(ours("45873:45883/tcp ALLOW Anywhere")), "", "STALE"},
      {"ufw rule for UDP", ufw(ours("45873:45883,45973:45983/udp ALLOW Anywhere")), "", "STALE"},
      {"ufw rule on one interface", ufw(ours("45873:45883,45973:45983/tcp on eth0 ALLOW Anywhere")),
       "", "STALE"},
      {"ufw rule from one network", ufw(ours("45873:45883,45973:45983/tcp ALLOW 192.168.1.0/24")),
       "", "STALE"},
      {"ufw rule in the other order, direction shown",
       ufw(ours("45973:45983,45873:45883/tcp ALLOW IN Anywhere")), "", "OK"},
      {"ufw enabled but only root may ask",
       {{"ufw|status", notRoot}},
       "ENABLED=yes\n",
       "CHECKERROR"},
      {"ufw disabled and only root may ask",
       {{"ufw|status", notRoot}, {"firewall-cmd|--state", none}},
       "# comment\nENABLED=no\n",
       "OK"},
      {"ufw configuration unreadable", {{"ufw|status", notRoot}}, "", "CHECKERROR"},
      {"ufw timed out",
       {{"ufw|status", ended(End::TimedOut)}},
       "",
       "ufw: timed out after 4 s",
       true},
      {"firewalld with the service", firewalld(exited(0, kInfo)), "", "OK"},
      {"firewalld without the service",
       firewalld(exited(101, "", "Error: INVALID_SERVICE: pelicove-direct\n")), "", "MISSING"},
      {"firewalld service with one range",
       firewalld(exited(0, "pelicove-direct\n  ports: 45873-45883/tcp\n")), "", "STALE"},
      {"firewalld service not enabled in the zone", firewalld(exited(0, kInfo), exited(1, "no\n")),
       "", "STALE"},
      {"firewalld refuses the user", firewalld(exited(253, "", "Authorization failed.\n")), "",
       "CHECKERROR"},
      {"firewalld in an unknown state",
       {{"ufw|status", none}, {"firewall-cmd|--state", ended(End::Signalled)}},
       "",
       "CHECKERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per case starts with empty records and its own folder, so nothing carries over
    // from the case before.
    CannedTools canned;
    canned.answers = c.answers;
    canned.ufwConfig = c.ufwConfig;
    // The four seconds also show up in the expected text "ufw: timed out after 4 s"; change both
    // together.
    auto r = inspectFirewallRule(kRule, canned.tools(), std::chrono::seconds(4));
    if (c.failed) {
      // The fatal check stops the test before error() is read from a successful result, which also
      // means that later cases do not run.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.answer);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.answer);
    }
    // One time limit for the whole inspection.
    for (auto limit : canned.limits) EXPECT_LE(limit, std::chrono::seconds(4));
  }
}

// Order matters here, so each case compares the full list of commands that ran and not just the
// outcome.
TEST(LinuxFirewallInstallation, ReplacesTheRuleWithTheActiveTool) {
  // Rules 2 and 5 are ours. Rule 3 is a trap: "Pelicove Directly" begins with our name, so the
  // comment has to match as a whole. Deletion must go 5, then 2, because removing 2 first would
  // turn the old 5 into 4 and the second delete would miss it.
  const std::string numbered =
      "Status: active\n\n     To                         Action      From\n"
      "     --                         ------      ----\n"
      "[ 1] 22/tcp                     ALLOW IN    Anywhere\n"
      "[ 2] 45873:45883/tcp            ALLOW IN    Anywhere                   # Pelicove Direct\n"
      "[ 3] 80/tcp                     ALLOW IN    Anywhere                   # Pelicove Directly\n"
      "[ 4] 22/tcp (v6)                ALLOW IN    Anywhere (v6)\n"
      "[ 5] 45873:45883/tcp (v6)       ALLOW IN    Anywhere (v6)              # Pelicove Direct\n";
  // Deleting a number twice would take the rule renumbered into its place.
  const std::string listedTwice = "[ 2] 45873:45883/tcp ALLOW IN Anywhere # Pelicove Direct\n";
  const std::string ufwAdd =
      "ufw|allow|proto|tcp|from|any|to|any|port|45873:45883,45973:45983|comment|Pelicove Direct";
  // The service is taken out of the zone before it is deleted, and defined with its ports before
  // it is added back. Permanent changes reach the running firewall only with the reload, so that
  // comes last.
  const std::vector<std::string> firewalldSteps = {
      "firewall-cmd|--state",
      "firewall-cmd|--permanent|--remove-service=pelicove-direct",
      "firewall-cmd|--permanent|--delete-service=pelicove-direct",
      "firewall-cmd|--permanent|--new-service=pelicove-direct",
      "firewall-cmd|--permanent|--service=pelicove-direct|--set-short=Pelicove Direct",
      "firewall-cmd|--permanent|--service=pelicove-direct|--add-port=45873-45883/tcp",
      "firewall-cmd|--permanent|--service=pelicove-direct|--add-port=45973-45983/tcp",
      "firewall-cmd|--permanent|--add-service=pelicove-direct",
      "firewall-cmd|--reload",
  };
  struct Case {
    const char* name;
    std::map<std::string, ChildResult> answers;
    std::string ufwConfig;
    std::vector<std::string> ran;
    std::string error;  // empty: success
  };
  std::map<std::string, ChildResult> firewalld = {{"ufw|status|numbered", ended(End::NotFound)}};
  // Each step succeeds by default. The lines after this loop replace single answers, so they must
  // stay below it.
  for (const auto& step : firewalldSteps) firewalld[step] = exited(0, "success\n");
  firewalld["firewall-cmd|--state"] = exited(0, "running\n");
  // Nothing to remove on a first installation: those failures do not count.
  firewalld["firewall-cmd|--permanent|--remove-service=pelicove-direct"] =
      exited(12, "", "Warning: NOT_ENABLED: pelicove-direct");
  firewalld["firewall-cmd|--permanent|--delete-service=pelicove-direct"] =
      exited(101, "", "Error: INVALID_SERVICE: pelicove-direct");
  // Copied after the replacements above, so the two maps differ only in the answer to the reload.
  auto reloadFails = firewalld;
  reloadFails["firewall-cmd|--reload"] = exited(254, "", "Error: COMMAND_FAILED");
  // ufw is asked first even where firewalld is in charge, so ten commands are expected: this probe
  // and the nine steps. A failing reload gives the same list, being the last step.
  std::vector<std::string> withUfwProbe = {"ufw|status|numbered"};
  withUfwProbe.insert(withUfwProbe.end(), firewalldSteps.begin(), firewalldSteps.end());

  // A failed delete does not stop the installation: deleting 2 fails in the first case, yet the
  // rule is added and the result is success. A failed add does, and its message arrives without
  // the trailing newline. When ufw is enabled but wants root, the error is returned and
  // firewall-cmd is not tried.
  const Case cases[] = {
      {"ufw: old rules deleted from the last, then added",
       {{"ufw|status|numbered", exited(0, numbered)},
        {"ufw|--force|delete|5", exited(0)},
        {"ufw|--force|delete|2", exited(1, "", "ERROR: Could not find rule")},
        {ufwAdd, exited(0, "Rule added\nRule added (v6)\n")}},
       "",
       {"ufw|status|numbered", "ufw|--force|delete|5", "ufw|--force|delete|2", ufwAdd},
       ""},
      {"ufw: a number listed twice is deleted once",
       {{"ufw|status|numbered", exited(0, "Status: active\n" + listedTwice + listedTwice)},
        {"ufw|--force|delete|2", exited(0)},
        {ufwAdd, exited(0)}},
       "",
       {"ufw|status|numbered", "ufw|--force|delete|2", ufwAdd},
       ""},
      {"ufw refuses the rule",
       {{"ufw|status|numbered", exited(0, "Status: active\n")},
        {ufwAdd, exited(1, "", "ERROR: Bad port\n")}},
       "",
       {"ufw|status|numbered", ufwAdd},
       "ufw: exit status 1 (ERROR: Bad port)"},
      {"ufw enabled, not root",
       {{"ufw|status|numbered", exited(1, "", "ERROR: You need to be root to run this script\n")}},
       "ENABLED=yes\n",
       {"ufw|status|numbered"},
       "ufw: exit status 1 (ERROR: You need to be root to run this script)"},
      {"firewalld", firewalld, "", withUfwProbe, ""},
      {"firewalld reload fails", reloadFails, "", withUfwProbe,
       "firewall-cmd: exit status 254 (Error: COMMAND_FAILED)"},
      {"no host firewall: nothing to add",
       {{"ufw|status|numbered", exited(0, "Status: inactive\n")},
        {"firewall-cmd|--state", exited(252, "not running\n")}},
       "",
       {"ufw|status|numbered", "firewall-cmd|--state"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedTools canned;
    canned.answers = c.answers;
    canned.ufwConfig = c.ufwConfig;
    auto st = replaceFirewallRule(kRule, canned.tools());
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.error);
    }
    // Checked after failures too, which proves that no further command followed the failing one.
    EXPECT_EQ(canned.ran, c.ran);
  }
}

// The program's exit code is passed on only if it really ran: 0 and 3 both come with shellResult
// 42. Statuses 126 and 127 belong to pkexec itself, so they give 5 and no exit code, as the
// program was not started.
TEST(LinuxFirewallElevation, PkexecRelaunchesTheProgramWithTheArgument) {
  struct Case {
    const char* name;
    ChildResult pkexec;
    int shellResult;
    std::optional<int> exitCode;
    // Expected without the newline that ends the program's message.
    std::string reason;
  };
  const Case cases[] = {
      {"installed", exited(0), 42, 0, ""},
      {"the rule could not be added", exited(3, "", "pelicove: firewall rule not installed: x\n"),
       42, 3, "pelicove: firewall rule not installed: x"},
      {"dismissed", exited(126), 5, std::nullopt, ""},
      {"no authentication agent", exited(127), 5, std::nullopt, ""},
      {"pkexec missing", ended(End::NotFound), 2, std::nullopt, ""},
      {"no answer in time", ended(End::TimedOut), 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChildRequest> requests;
    // The path contains a space on purpose: it must reach pkexec as one word.
    auto r = runElevated(
        "/opt/my apps/pelicove", {"--install-firewall"},
        [&](const ChildRequest& request) {
          // Copied, because the checks below run after runElevated has returned.
          requests.push_back(request);
          return c.pkexec;
        },
        std::chrono::minutes(5));
    EXPECT_EQ(r.shellResult, c.shellResult);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.reason, c.reason);
    // Fatal, since the next checks index requests[0]. It also proves that a refusal is not
    // followed by a second prompt.
    ASSERT_EQ(requests.size(), 1u);
    // One word each, never a command line for a shell.
    EXPECT_EQ(requests[0].argv,
              (std::vector<std::string>{"pkexec", "/opt/my apps/pelicove", "--install-firewall"}));
    EXPECT_EQ(requests[0].limit, std::chrono::minutes(5));
  }
  EXPECT_FALSE(elevatedInstanceSharesDataFolder());
}

}  // namespace
}  // namespace pelicove::platform
