// What the firewall tools print, as the inspection, the installation and the elevation read it:
// ufw.conf, ufw's status listings, firewall-cmd's answers, pkexec's error; and each answer's
// standard output as the check reads the Windows inspection's (PowerShell's CRLF line ends, a
// byte-order mark, its error texts). The input is ufw.conf,
// then one answer per tool run, separated by lines "===". An answer is a first line telling
// how the run ended ("exit 0", "exit 252", "notfound", "timeout", "signal 9"; anything else: it
// could not start), its standard output, and after a line "---" its standard error. Each of the
// three starts again from the first answer; runs beyond the answers find no program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "firewall/firewall_rule.h"
#include "platform/firewall.h"
#include "temp_dir.h"

namespace {

using namespace pelicove;
using platform::ChildRequest;
using platform::ChildResult;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

ChildResult answerOf(std::string_view text) {
  ChildResult r;
  const size_t newline = text.find('\n');
  const std::string_view how = text.substr(0, newline);
  text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  const size_t gap = how.find(' ');
  const std::string_view word = how.substr(0, gap);
  const int code =
      gap == std::string_view::npos ? 0 : std::atoi(std::string(how.substr(gap + 1)).c_str());
  if (word == "exit") {
    r.end = ChildResult::End::Exited;
    r.exitCode = code;
  } else if (word == "notfound") {
    r.end = ChildResult::End::NotFound;
  } else if (word == "timeout") {
    r.end = ChildResult::End::TimedOut;
  } else if (word == "signal") {
    r.end = ChildResult::End::Signalled;
    r.signal = code;
  } else {
    r.end = ChildResult::End::NotStarted;
    r.problem = std::string(how);
  }
  const auto streams = splitAt(text, "\n---\n");
  r.out = std::string(streams[0]);
  if (streams.size() > 1) r.err = std::string(streams[1]);
  return r;
}

// Gives the answers in turn and checks what is asked: only the two firewall tools, and rules
// deleted by number from the last, each once.
struct CannedTools {
  std::vector<ChildResult> answers;
  size_t next = 0;
  int lastDeleted = -1;

  ChildResult operator()(const ChildRequest& request) {
    check(!request.argv.empty());
    const std::string& program = request.argv.front();
    check(program == "ufw" || program == "firewall-cmd");
    if (request.argv.size() == 4 && request.argv[2] == "delete") {
      const std::string& number = request.argv[3];
      check(!number.empty() && number.size() <= 6 &&
            number.find_first_not_of("0123456789") == std::string::npos);
      const int n = std::atoi(number.c_str());
      check(lastDeleted < 0 || n < lastDeleted);
      lastDeleted = n;
    }
    if (next >= answers.size()) {
      ChildResult none;
      none.end = ChildResult::End::NotFound;
      return none;
    }
    return answers[next++];
  }
};

// A status text as the window's check and the log show it: one line.
void checkOneLine(const std::string& text) {
  check(!text.empty() && text.find('\n') == std::string::npos);
}

// The check's reading of an inspection that printed out: a yes only for "OK", a no only for
// "STALE" and "MISSING", else one of its two errors.
Result<bool> checkReading(const std::string& out) {
  FirewallHost host;
  host.executablePath = [] { return std::string("C:\\Program Files\\Pelicove\\pelicove.exe"); };
  host.inspect = [&out](const platform::FirewallRule&) -> Result<std::string> { return out; };
  auto installed = firewallRuleInstalled(host);
  const std::string_view token = trimOutput(out);
  if (installed) {
    check(*installed ? token == "OK" : token == "STALE" || token == "MISSING");
  } else {
    check(installed.error() == (token == "CHECKERROR" ? "Windows Firewall inspection unavailable"
                                                      : "unexpected firewall check result"));
  }
  return installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing::TempDir dir;
  static std::optional<std::string> writtenConfig;
  const std::string_view input =
      size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
  const auto parts = splitAt(input, "\n===\n");
  const auto ufwConfig = dir.path() / "ufw.conf";
  // Mutations mostly leave it as it was: writing it only when it changed keeps runs fast.
  if (!writtenConfig || *writtenConfig != parts[0]) {
    writtenConfig = std::string(parts[0]);
    testing::writeFile(ufwConfig, *writtenConfig);
  }
  std::vector<ChildResult> answers;
  for (size_t i = 1; i < parts.size(); ++i) answers.push_back(answerOf(parts[i]));

  const platform::FirewallRule rule{"Pelicove Direct", "/usr/bin/pelicove",
                                    "45873-45883,45973-45983"};
  {
    CannedTools canned{answers};
    const platform::FirewallTools tools{std::ref(canned), ufwConfig};
    auto answer = platform::inspectFirewallRule(rule, tools, std::chrono::seconds(4));
    if (answer) {
      check(*answer == "OK" || *answer == "STALE" || *answer == "MISSING" ||
            *answer == "CHECKERROR");
    } else {
      checkOneLine(answer.error());
    }
  }
  {
    CannedTools canned{answers};
    const platform::FirewallTools tools{std::ref(canned), ufwConfig};
    auto st = platform::replaceFirewallRule(rule, tools);
    if (!st) checkOneLine(st.error());
  }
  {
    // pkexec is not a firewall tool: its run takes the first answer directly.
    const platform::CommandRunner pkexec = [&](const ChildRequest& request) {
      check(request.argv.size() == 3 && request.argv[0] == "pkexec");
      return answers.empty() ? ChildResult{} : answers.front();
    };
    const auto r = platform::runElevated(rule.program, {"--install-firewall"}, pkexec,
                                         std::chrono::minutes(5));
    check(r.shellResult == 0 || r.shellResult == 2 || r.shellResult == 5 || r.shellResult == 42);
    check(r.exitCode.has_value() == (r.shellResult > 32));
    check(r.reason.find('\n') == std::string::npos);
  }
  for (const auto& answer : answers) {
    const auto plain = checkReading(answer.out);
    // PowerShell's line end and byte-order mark change nothing.
    const std::string_view token = trimSpace(answer.out);
    if (token.starts_with("\xEF\xBB\xBF")) continue;
    const auto decorated = checkReading("\xEF\xBB\xBF" + std::string(token) + "\r\n");
    check(plain.ok() == decorated.ok());
    if (plain) check(*plain == *decorated);
  }
  return 0;
}
