// The firewall rule: the marker, the inspection's answers, the check for the window, the watch
// after an elevation request and the elevated installation, all through canned hosts and tool
// answers. Nothing here runs a firewall tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/utf8_path.h"
#include "firewall/firewall_rule.h"
#include "os_files.h"
#include "platform/firewall.h"
#include "status_fixture.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// Absolute paths start at a drive on Windows; written here with '/', which Windows takes too.
#ifdef _WIN32
const std::string kRoot = "C:";
#else
const std::string kRoot;
#endif
// The executable's path in the system's own separators, as the receiver finds it.
const std::string kExe = utf8Path(fs::path(kRoot + "/opt/pelicove/bin/pelicove").make_preferred());

// Spells the marker out by hand, so that a test can compare the written file byte for byte. The
// version is pasted in unquoted, which lets a case pass 2 as a number or "2" as text.
std::string markerText(const std::string& version, const std::string& exe,
                       const std::string& ports) {
  // dump() adds the quotes and escapes the backslashes of a Windows path; pasted in raw, they
  // would make the JSON invalid.
  return "{\n  \"configVersion\": " + version + ",\n  \"exePath\": " + nlohmann::json(exe).dump() +
         ",\n  \"localPorts\": \"" + ports + "\"\n}";
}

TEST(FirewallMarker, MatchesOnlyVersionTwoThisProgramAndThesePorts) {
  const std::string ports = "45873-45883,45973-45983";
  struct Case {
    const char* name;
    // With nullopt no marker file is written at all.
    std::optional<std::string> file;
    // The path of the running program as the check receives it, apart from the path stored in the
    // marker.
    std::string exe;
    bool matches;
  };
  // Letter case and path spelling may differ: "/opt/pelicove/./lib/../bin/pelicove" cleans to the
  // path in kExe. The ports must match to the character, so one added space is a mismatch. In the
  // last case the marker's path and the program's are both empty and therefore equal, and that
  // must still not match.
  const Case cases[] = {
      {"as written", markerText("2", kExe, ports), kExe, true},
      {"path in another letter case", markerText("2", kRoot + "/OPT/Pelicove/BIN/pelicove", ports),
       kExe, true},
      {"path cleaned before comparing",
       markerText("2", kRoot + "/opt/pelicove/./lib/../bin/pelicove", ports), kExe, true},
      {"version 1", markerText("1", kExe, ports), kExe, false},
      {"version as text", markerText("\"2\"", kExe, ports), kExe, false},
      {"another path", markerText("2", kRoot + "/opt/other/bin/pelicove", ports), kExe, false},
      {"moved program", markerText("2", kExe, ports),
       utf8Path(fs::path(kRoot + "/home/ana/pelicove").make_preferred()), false},
      {"other ports", markerText("2", kExe, "45873-45883"), kExe, false},
      {"ports with a space", markerText("2", kExe, "45873-45883, 45973-45983"), kExe, false},
      {"not JSON", "{\"configVersion\": 2", kExe, false},
      {"no marker", std::nullopt, kExe, false},
      {"no executable path", markerText("2", "", ports), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the marker of an earlier case cannot answer for one that has
    // none.
    TempDir tmp;
    if (c.file) writeFile(firewallMarkerPath(tmp.path()), *c.file);
    EXPECT_EQ(firewallMarkerMatches(tmp.path(), c.exe), c.matches);
  }
}

TEST(FirewallMarker, WrittenIndentedPrivateAndReadBack) {
  TempDir tmp;
  const fs::path dataDir = tmp.path() / "Pelicove";
  // Without an executable path nothing is written, and not even the data folder is made.
  writeFirewallMarker(dataDir, "");
  EXPECT_FALSE(fs::exists(dataDir));
  writeFirewallMarker(dataDir, kExe);
  EXPECT_EQ(readFile(dataDir / "firewall-rule.json"),
            markerText("2", kExe, "45873-45883,45973-45983"));
  // The permission bits are compared only where the system keeps them: the owner alone may read
  // and write the file and enter the folder.
  if (kModesKept) {
    EXPECT_EQ(modeOf(dataDir / "firewall-rule.json"), 0600u);
    EXPECT_EQ(modeOf(dataDir), 0700u);
  }
  EXPECT_TRUE(firewallMarkerMatches(dataDir, kExe));
  // Errors are ignored: the data "folder" is a file.
  writeFile(tmp.path() / "blocked", "x");
  // No check follows: the test passes if this call returns without throwing.
  writeFirewallMarker(tmp.path() / "blocked", kExe);
}

// A host whose inspection answers from a script, one answer per call (the last repeats).
struct CannedHost {
  // Must hold at least one answer before an inspection: with none, size() - 1 wraps round to a
  // huge index.
  std::vector<Result<std::string>> answers;
  std::string exe = kExe;
  // ShellExecute reports success with values above 32, so 42 means the elevated instance was
  // started, and the 5 and 2 used in cases below mean it was not. The second field is that
  // instance's exit code, where one is known, and the third its error text.
  platform::ElevationResult elevation{42, std::nullopt, ""};
  // Counts the calls and also picks the next answer.
  std::atomic<int> inspections{0};
  std::vector<std::string> elevated;
  std::vector<platform::FirewallRule> inspected;

  // The callbacks keep a pointer to this object, so it must outlive each use of the returned host.
  FirewallHost host(bool elevatedWritesMarker = true) {
    FirewallHost h;
    h.executablePath = [this] { return exe; };
    h.inspect = [this](const platform::FirewallRule& rule) {
      inspected.push_back(rule);
      // fetch_add returns the count before this call. With four answers, calls 0 to 3 take them in
      // turn, and call 4 gets min(4, 3) = 3, the last one again.
      const size_t i = static_cast<size_t>(inspections.fetch_add(1));
      return answers[std::min(i, answers.size() - 1)];
    };
    h.requestElevation = [this](const std::string& executable) {
      elevated.push_back(executable);
      return elevation;
    };
    h.elevatedInstanceWritesMarker = elevatedWritesMarker;
    // At one millisecond, a watch of 60 polls stays short enough for a unit test.
    h.pollInterval = std::chrono::milliseconds(1);
    return h;
  }
};

TEST(FirewallRuleInstalled, InspectionAnswersMapToPresentMissingOrError) {
  struct Case {
    const char* name;
    std::string exe;
    Result<std::string> answer;
    // nullopt means that the check must fail with the error below, which is a different result
    // from "not installed".
    std::optional<bool> installed;
    std::string error;
  };
  // Whitespace around the word and one byte-order mark before it are dropped; the word itself must
  // match exactly, in upper case. The literal before CHECKERROR is split in two because C is a hex
  // digit, which the escape \xBF would otherwise take in.
  const Case cases[] = {
      {"OK", kExe, std::string("OK\r\n"), true, ""},
      {"STALE", kExe, std::string(" STALE"), false, ""},
      {"MISSING", kExe, std::string("MISSING\n"), false, ""},
      // PowerShell with a UTF-8 console output encoding starts its output with a byte-order mark.
      {"OK after a byte-order mark", kExe, std::string("\xEF\xBB\xBFOK\r\n"), true, ""},
      {"STALE after a byte-order mark", kExe, std::string("\xEF\xBB\xBF STALE\r\n"), false, ""},
      {"CHECKERROR after a byte-order mark", kExe,
       std::string("\xEF\xBB\xBF"
                   "CHECKERROR"),
       std::nullopt, "Windows Firewall inspection unavailable"},
      {"a byte-order mark alone", kExe, std::string("\xEF\xBB\xBF\r\n"), std::nullopt,
       "unexpected firewall check result"},
      {"a byte-order mark inside", kExe, std::string("O\xEF\xBB\xBFK"), std::nullopt,
       "unexpected firewall check result"},
      {"CHECKERROR", kExe, std::string("CHECKERROR"), std::nullopt,
       "Windows Firewall inspection unavailable"},
      {"lower case", kExe, std::string("ok"), std::nullopt, "unexpected firewall check result"},
      {"nothing", kExe, std::string(""), std::nullopt, "unexpected firewall check result"},
      {"timed out", kExe, Result<std::string>(fail("ufw: timed out after 4 s")), std::nullopt,
       "ufw: timed out after 4 s"},
      {"no executable path", "", std::string("OK"), std::nullopt,
       "cannot determine executable path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedHost canned;
    canned.answers = {c.answer};
    canned.exe = c.exe;
    auto r = firewallRuleInstalled(canned.host());
    if (c.installed) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.installed);
      // One inspection for each check, and it is asked about exactly the rule that the
      // installation adds.
      ASSERT_EQ(canned.inspected.size(), 1u);
      EXPECT_EQ(canned.inspected[0].name, "Pelicove Direct");
      EXPECT_EQ(canned.inspected[0].program, kExe);
      EXPECT_EQ(canned.inspected[0].ports, "45873-45883,45973-45983");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    // The missing path is noticed first, so the firewall is not asked even though an OK was
    // waiting.
    if (c.exe.empty()) {
      EXPECT_EQ(canned.inspections.load(), 0);
    }
  }
}

class FirewallCheckTest : public StatusFixture {
 protected:
  void SetUp() override {
    // The log is switched on before the base set-up runs, because log() reads the file.
    options.log = true;
    StatusFixture::SetUp();
  }
  fs::path dataDir() const { return localDataDir(box.config); }
  bool missing() {
    // The flag is shared state under firewallAccess.mu, so the tests take that lock for reading
    // and writing it.
    std::lock_guard lock(a->firewallAccess.mu);
    return a->firewallAccess.firewallMissing;
  }
  void setMissing(bool value) {
    std::lock_guard lock(a->firewallAccess.mu);
    a->firewallAccess.firewallMissing = value;
  }
  std::string log() { return readFile(box.root() / "Logs" / "pelicove.log"); }
};

TEST_F(FirewallCheckTest, TheInspectionDecidesAndTheMarkerOnlyWhenItFails) {
  const std::string matching = markerText("2", kExe, "45873-45883,45973-45983");
  struct Case {
    const char* name;
    Result<std::string> answer;
    bool marker;  // a matching marker before the check
    bool missing;
    bool markerAfter;
  };
  // A clear answer outweighs the marker: STALE reports the rule missing although a matching marker
  // lies there, and leaves that marker in place. With CHECKERROR, a timeout or an unknown word,
  // the marker alone decides, so the same answer gives opposite results with and without it.
  const Case cases[] = {
      {"OK writes the marker", std::string("OK"), false, false, true},
      {"STALE, marker not consulted", std::string("STALE"), true, true, true},
      {"MISSING", std::string("MISSING"), false, true, false},
      {"unavailable, matching marker", std::string("CHECKERROR"), true, false, true},
      {"unavailable, no marker", std::string("CHECKERROR"), false, true, false},
      {"timed out, matching marker", Result<std::string>(fail("ufw: timed out after 4 s")), true,
       false, true},
      {"unexpected answer, no marker", std::string("???"), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The OK case leaves a marker behind, which would change the result of later cases.
    fs::remove(firewallMarkerPath(dataDir()));
    if (c.marker) writeFile(firewallMarkerPath(dataDir()), matching);
    CannedHost canned;
    canned.answers = {c.answer};
    a->firewall = canned.host();
    // Starts at the opposite of the expected value, so a check that leaves the flag alone cannot
    // pass.
    setMissing(!c.missing);
    refreshes = 0;

    checkFirewallRuleForUI(a->firewallAccess);

    EXPECT_EQ(missing(), c.missing);
    // The window is refreshed once for each check, whatever the answer.
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_EQ(fs::exists(firewallMarkerPath(dataDir())), c.markerAfter);
    // Checking alone must not ask the user for elevation.
    EXPECT_TRUE(canned.elevated.empty());
  }
  EXPECT_NE(log().find("firewall rule check: Windows Firewall inspection unavailable; the marker "
                       "says the rule is present"),
            std::string::npos)
      << log();
}

TEST_F(FirewallCheckTest, AfterAnElevationRequestTheRuleIsWatchedFor) {
  struct Case {
    const char* name;
    std::vector<Result<std::string>> answers;
    platform::ElevationResult elevation;
    bool elevatedWritesMarker;
    // Found at the fourth poll makes 4, with no check afterwards. Never found makes 60 polls and
    // one final check, 61.
    int inspections;  // polls, and the final check when no poll found the rule
    bool missing;
    bool marker;
    std::string logged;
  };
  const std::string unavailable = "CHECKERROR";
  // A failed request does not end the watch: in the "pkexec missing" case the second poll answers
  // OK, so the rule counts as present after 2 inspections. An OK also writes the marker. In the
  // last two cases the firewall cannot be inspected, so the exit code decides: 0 leaves a marker
  // for the final check to trust, while 3 leaves none and the rule stays missing.
  const Case cases[] = {
      {"found at the fourth poll",
       {std::string("MISSING"), std::string("MISSING"), std::string("STALE"), std::string("OK")},
       {42, std::nullopt, ""},
       true,
       4,
       false,
       true,
       ""},
      {"never found: 60 polls, then the check",
       {std::string("MISSING")},
       {42, std::nullopt, ""},
       true,
       61,
       true,
       false,
       ""},
      {"declined: logged, the polls go on",
       {std::string("MISSING")},
       {5, std::nullopt, ""},
       true,
       61,
       true,
       false,
       "firewall elevation request failed: ShellExecute=5"},
      {"pkexec missing",
       {std::string("MISSING"), std::string("OK")},
       {2, std::nullopt, ""},
       true,
       2,
       false,
       true,
       "firewall elevation request failed: ShellExecute=2"},
      // pkexec's root instance cannot write this user's marker: its success is written here, and
      // the check after the polls trusts it while the firewall cannot be inspected.
      {"installed where the user cannot inspect",
       {unavailable},
       {42, 0, ""},
       false,
       61,
       false,
       true,
       ""},
      {"installation failed",
       {unavailable},
       {42, 3, "ufw: exit status 1"},
       false,
       61,
       true,
       false,
       "firewall installation failed: exit code 3: ufw: exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(firewallMarkerPath(dataDir()));
    CannedHost canned;
    canned.answers = c.answers;
    canned.elevation = c.elevation;
    a->firewall = canned.host(c.elevatedWritesMarker);
    // The starting point is a missing rule, so the cases that find it must clear the flag
    // themselves.
    setMissing(true);
    refreshes = 0;

    // Returns only when the watch is over, so the counts below are final.
    enableFirewallAccess(a->firewallAccess);

    // One request, with the program's own path, however many polls follow.
    EXPECT_EQ(canned.elevated, std::vector<std::string>{kExe});
    EXPECT_EQ(canned.inspections.load(), c.inspections);
    EXPECT_EQ(missing(), c.missing);
    EXPECT_EQ(fs::exists(firewallMarkerPath(dataDir())), c.marker);
    EXPECT_EQ(refreshes.load(), 1);
    if (!c.logged.empty()) {
      // The log grows from case to case, but the three expected texts differ, so an earlier case
      // cannot satisfy a later one.
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
  }
}

TEST_F(FirewallCheckTest, WithoutAnExecutablePathNothingIsRequestedAndTheButtonStays) {
  CannedHost canned;
  canned.exe = "";
  canned.answers = {std::string("OK")};
  a->firewall = canned.host();
  a->firewall.pollAttempts = 3;
  // The marker's empty path equals the program's empty path. It must not be taken for a match, so
  // the rule still counts as missing.
  writeFile(firewallMarkerPath(dataDir()), markerText("2", "", "45873-45883,45973-45983"));
  enableFirewallAccess(a->firewallAccess);
  EXPECT_TRUE(canned.elevated.empty());
  EXPECT_EQ(canned.inspections.load(), 0);
  EXPECT_TRUE(missing());
}

TEST_F(FirewallCheckTest, TheWatchEndsWhenTheReceiverShutsDown) {
  CannedHost canned;
  canned.answers = {std::string("MISSING")};
  a->firewall = canned.host();
  // The shutdown begins before the call: the request still goes out once, but neither a poll nor
  // the final check follows.
  beginShutdown(*a);
  enableFirewallAccess(a->firewallAccess);
  EXPECT_EQ(canned.elevated.size(), 1u);
  EXPECT_EQ(canned.inspections.load(), 0);
}

TEST(InstallFirewallRule, ExitCodesAndTheMarker) {
  struct Case {
    const char* name;
    std::string exe;
    Status install;
    bool writesMarker;
    // 0 for installed, 2 for no executable path, 3 when adding the rule failed.
    int code;
    bool marker;
    std::string why;
  };
  // The marker is written only after a successful installation, and only by an instance that may
  // write it. An installation by another user therefore still returns 0 but leaves no marker.
  const Case cases[] = {
      {"installed, marker here", kExe, Status(), true, 0, true, ""},
      {"installed by another user", kExe, Status(), false, 0, false, ""},
      {"no executable path", "", Status(), true, 2, false, "cannot determine executable path"},
      {"add failed", kExe, Status(fail("netsh.exe: exit status 1")), true, 3, false,
       "netsh.exe: exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path dataDir = tmp.path() / "Pelicove";
    std::vector<platform::FirewallRule> installed;
    // Only the members that the installation needs are filled in; there is no inspection here.
    FirewallHost host;
    host.executablePath = [&] { return c.exe; };
    host.install = [&](const platform::FirewallRule& rule) {
      installed.push_back(rule);
      return c.install;
    };
    host.elevatedInstanceWritesMarker = c.writesMarker;
    std::string why;
    EXPECT_EQ(installFirewallRule(host, dataDir, &why), c.code);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fs::exists(firewallMarkerPath(dataDir)), c.marker);
    if (!c.marker) {
      EXPECT_FALSE(fs::exists(dataDir));  // no folder made
    }
    // Without a path the installation is not even tried.
    EXPECT_EQ(installed.size(), c.exe.empty() ? 0u : 1u);
    if (!installed.empty()) {
      EXPECT_EQ(installed[0].name, "Pelicove Direct");
      EXPECT_EQ(installed[0].program, kExe);
      EXPECT_EQ(installed[0].ports, "45873-45883,45973-45983");
    }
  }
}

TEST(CurrentExecutablePath, AbsoluteAndCleaned) {
  // The dot and the doubled slash are removed, and the result has the system's own separators, as
  // kExe does.
  EXPECT_EQ(currentExecutablePath(kRoot + "/opt/pelicove/./bin//pelicove"), kExe);
  // A relative path is taken from the current folder, and "rel/.." cancels out although no folder
  // "rel" has been made.
  EXPECT_EQ(currentExecutablePath("rel/../pelicove"), utf8Path(fs::current_path() / "pelicove"));
  EXPECT_FALSE(currentExecutablePath().empty());  // this test program
}

}  // namespace
}  // namespace pelicove::testing
