// The Linux stand-in for Windows Firewall: ufw or firewalld, whichever is active (firewall.h).
#include "platform/firewall.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/text.h"
#include "platform/files.h"

namespace pelicove::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kUfw = "ufw";
constexpr const char* kFirewallCmd = "firewall-cmd";
// firewall-cmd's exit codes: the daemon is not running; the service is not known.
constexpr int kFirewalldNotRunning = 252;
constexpr int kFirewalldInvalidService = 101;
// One step of an installation (firewalld's reload takes a few seconds).
constexpr milliseconds kInstallStepLimit{60'000};
// The tools' words ("Status: active", "Anywhere", "running") are translated: asked in English.
const std::vector<std::string> kToolEnvironment = {"LC_ALL=C"};

constexpr const char* kOK = "OK";
constexpr const char* kStale = "STALE";
constexpr const char* kMissing = "MISSING";
constexpr const char* kCheckError = "CHECKERROR";

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ufw writes a range with a colon: "45873:45883".
std::string ufwRange(std::string range) {
  std::replace(range.begin(), range.end(), '-', ':');
  return range;
}

std::string ufwPortList(const FirewallRule& rule) {
  std::string list;
  for (const auto& r : firewallPortRanges(rule.ports)) {
    if (!list.empty()) list += ',';
    list += ufwRange(r);
  }
  return list;
}

// firewalld names services with lower-case words joined by hyphens: "pelicove-direct".
std::string firewalldService(std::string_view name) {
  std::string service;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      service += asciiLower(c);
    } else if (!service.empty() && service.back() != '-') {
      service += '-';
    }
  }
  while (!service.empty() && service.back() == '-') service.pop_back();
  return service;
}

// The runs of one inspection share its time limit.
class Runner {
 public:
  Runner(const CommandRunner& run, milliseconds limit)
      : run_(run), limit_(limit), deadline_(Clock::now() + limit) {}
  ChildResult operator()(std::vector<std::string> argv) {
    last_ = ChildRequest{std::move(argv), kToolEnvironment, left()};
    return run_(last_);
  }
  // The last run's time-out, told against the whole inspection's limit.
  Error timedOut(const ChildResult& r) const {
    ChildRequest told = last_;
    told.limit = limit_;
    return childStatus(told, r).takeError();
  }

 private:
  milliseconds left() const {
    const auto rest = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    return std::max(rest, milliseconds(1));
  }
  const CommandRunner& run_;
  milliseconds limit_;
  Clock::time_point deadline_;
  ChildRequest last_;
};

enum class Activity { Inactive, Active, Unknown };

// ufw.conf's ENABLED setting, which any user may read.
Activity ufwConfigured(const std::filesystem::path& config) {
  auto text = readFileIfPresent(config);
  if (!text || !*text) return Activity::Unknown;
  for (auto line : splitLines(**text)) {
    line = trimSpace(line);
    if (!line.starts_with("ENABLED=")) continue;
    std::string value(line.substr(8));
    std::erase(value, '"');
    std::erase(value, '\'');
    value = asciiLower(value);
    if (value == "yes") return Activity::Active;
    if (value == "no") return Activity::Inactive;
  }
  return Activity::Unknown;
}

// From `ufw status`: "Status: active" or "Status: inactive".
Activity ufwStatusLine(std::string_view out) {
  for (auto line : splitLines(out)) {
    line = trimSpace(line);
    if (line == "Status: active") return Activity::Active;
    if (line == "Status: inactive") return Activity::Inactive;
  }
  return Activity::Unknown;
}

// The rule part of a `ufw status` line and its comment: "45873:45883,45973:45983/tcp ALLOW
// Anywhere  # Pelicove Direct". Lines without the rule's name as comment give nothing.
std::optional<std::string_view> ufwRuleOf(std::string_view line, std::string_view name) {
  const size_t hash = line.rfind(" # ");
  if (hash == std::string_view::npos || trimSpace(line.substr(hash + 3)) != name) return {};
  return line.substr(0, hash);
}

// A ufw rule as the receiver adds it: TCP from anywhere to every port range, allowed inward, on
// no one interface. v6 tells the rule for IPv6 apart.
bool ufwRuleGood(std::string_view rule, const FirewallRule& wanted, bool& v6) {
  // A numbered listing starts with "[ 1]".
  rule = trimSpace(rule);
  if (rule.starts_with('[')) {
    const size_t close = rule.find(']');
    if (close == std::string_view::npos) return false;
    rule.remove_prefix(close + 1);
  }
  const auto words = splitWords(rule);
  size_t i = 0;
  if (words.empty()) return false;
  const std::string& to = words[i++];
  v6 = i < words.size() && words[i] == "(v6)";
  if (v6) ++i;
  if (i >= words.size() || words[i++] != "ALLOW") return false;
  if (i < words.size() && words[i] == "IN") ++i;
  if (i >= words.size() || words[i++] != "Anywhere") return false;
  if (i < words.size() && words[i] == "(v6)") ++i;
  if (i != words.size()) return false;  // "on eth0", "OUT", another source
  const size_t slash = to.find('/');
  if (slash == std::string::npos || to.substr(slash + 1) != "tcp") return false;
  std::vector<std::string> listed;
  for (const auto& r : firewallPortRanges(to.substr(0, slash))) listed.push_back(r);
  for (const auto& r : firewallPortRanges(wanted.ports)) {
    if (std::find(listed.begin(), listed.end(), ufwRange(r)) == listed.end()) return false;
  }
  return true;
}

std::string ufwAnswer(std::string_view status, const FirewallRule& rule) {
  bool seen = false, good = false;
  for (auto line : splitLines(status)) {
    auto part = ufwRuleOf(line, rule.name);
    if (!part) continue;
    seen = true;
    bool v6 = false;
    if (ufwRuleGood(*part, rule, v6) && !v6) good = true;
  }
  if (!seen) return kMissing;
  return good ? kOK : kStale;
}

// The numbers of a `ufw status numbered` listing whose comment is the rule's name.
std::vector<int> ufwRuleNumbers(std::string_view listing, std::string_view name) {
  std::vector<int> numbers;
  for (auto line : splitLines(listing)) {
    if (!ufwRuleOf(line, name)) continue;
    line = trimSpace(line);
    if (!line.starts_with('[')) continue;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    const std::string digits(trimSpace(line.substr(1, close - 1)));
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    numbers.push_back(std::atoi(digits.c_str()));
  }
  // From the last: each deletion renumbers the rules after it, so a number deleted twice would
  // take another rule with it.
  std::sort(numbers.rbegin(), numbers.rend());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// `firewall-cmd --info-service` lists "  ports: 45873-45883/tcp 45973-45983/tcp".
bool firewalldPortsGood(std::string_view info, const FirewallRule& rule) {
  for (auto line : splitLines(info)) {
    line = trimSpace(line);
    if (!line.starts_with("ports:")) continue;
    const auto listed = splitWords(line.substr(6));
    for (const auto& r : firewallPortRanges(rule.ports)) {
      if (std::find(listed.begin(), listed.end(), r + "/tcp") == listed.end()) return false;
    }
    return true;
  }
  return false;
}

std::string firstLine(std::string_view text) {
  text = trimSpace(text);
  return oneLine(text.substr(0, text.find('\n')), 200);
}

bool mentions(const ChildResult& r, std::string_view text) {
  return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

}  // namespace

FirewallTools systemFirewallTools() {
  return {runChild, "/etc/ufw/ufw.conf"};
}

Result<std::string> inspectFirewallRule(const FirewallRule& rule, const FirewallTools& tools,
                                        milliseconds limit) {
  Runner run(tools.run, limit);

  // ufw first: Debian and Ubuntu's own.
  ChildResult ufw = run({kUfw, "status"});
  if (ufw.end == ChildResult::End::TimedOut) return run.timedOut(ufw);
  if (ufw.end != ChildResult::End::NotFound) {
    Activity active = ufw.exitedWith(0) ? ufwStatusLine(ufw.out) : Activity::Unknown;
    // Only root may ask ufw; anyone may read whether it is enabled.
    if (!ufw.exitedWith(0)) active = ufwConfigured(tools.ufwConfig);
    if (active == Activity::Unknown) return std::string(kCheckError);
    if (active == Activity::Active) {
      return ufw.exitedWith(0) ? ufwAnswer(ufw.out, rule) : std::string(kCheckError);
    }
  }

  ChildResult state = run({kFirewallCmd, "--state"});
  if (state.end == ChildResult::End::TimedOut) return run.timedOut(state);
  if (state.end == ChildResult::End::NotFound || state.exitedWith(kFirewalldNotRunning) ||
      (state.end == ChildResult::End::Exited && mentions(state, "not running"))) {
    // No host firewall is active: nothing stands between the phones and the listeners.
    return std::string(kOK);
  }
  if (!state.exitedWith(0)) return std::string(kCheckError);

  const std::string service = firewalldService(rule.name);
  ChildResult info = run({kFirewallCmd, "--info-service=" + service});
  if (info.end == ChildResult::End::TimedOut) return run.timedOut(info);
  if (info.exitedWith(kFirewalldInvalidService) ||
      (info.end == ChildResult::End::Exited && info.exitCode != 0 &&
       mentions(info, "INVALID_SERVICE"))) {
    return std::string(kMissing);
  }
  if (!info.exitedWith(0)) return std::string(kCheckError);
  if (!firewalldPortsGood(info.out, rule)) return std::string(kStale);

  ChildResult enabled = run({kFirewallCmd, "--query-service=" + service});
  if (enabled.end == ChildResult::End::TimedOut) return run.timedOut(enabled);
  if (enabled.exitedWith(0)) return std::string(kOK);
  if (enabled.exitedWith(1)) return std::string(kStale);
  return std::string(kCheckError);
}

Status replaceFirewallRule(const FirewallRule& rule, const FirewallTools& tools) {
  auto step = [&](std::vector<std::string> argv) -> Status {
    ChildRequest request{std::move(argv), kToolEnvironment, kInstallStepLimit};
    return childStatus(request, tools.run(request));
  };

  ChildRequest listing{{kUfw, "status", "numbered"}, kToolEnvironment, kInstallStepLimit};
  ChildResult ufw = tools.run(listing);
  if (ufw.end != ChildResult::End::NotFound) {
    Activity active = ufw.exitedWith(0) ? ufwStatusLine(ufw.out) : Activity::Unknown;
    if (!ufw.exitedWith(0) && ufwConfigured(tools.ufwConfig) == Activity::Inactive) {
      active = Activity::Inactive;
    }
    if (active == Activity::Unknown) {
      Status why = childStatus(listing, ufw);
      if (why) return fail("ufw: unexpected status");
      return why;
    }
    if (active == Activity::Active) {
      // There may be nothing to delete; a failed deletion leaves a rule the new one duplicates.
      for (int number : ufwRuleNumbers(ufw.out, rule.name)) {
        (void)step({kUfw, "--force", "delete", std::to_string(number)});
      }
      return step({kUfw, "allow", "proto", "tcp", "from", "any", "to", "any", "port",
                   ufwPortList(rule), "comment", rule.name});
    }
  }

  ChildRequest stateRequest{{kFirewallCmd, "--state"}, kToolEnvironment, kInstallStepLimit};
  ChildResult state = tools.run(stateRequest);
  if (!state.exitedWith(0)) {
    if (state.end == ChildResult::End::NotFound || state.exitedWith(kFirewalldNotRunning) ||
        (state.end == ChildResult::End::Exited && mentions(state, "not running"))) {
      return {};  // no host firewall is active: nothing to add
    }
    return childStatus(stateRequest, state);
  }
  const std::string service = firewalldService(rule.name);
  (void)step({kFirewallCmd, "--permanent", "--remove-service=" + service});
  (void)step({kFirewallCmd, "--permanent", "--delete-service=" + service});
  std::vector<std::vector<std::string>> adds = {
      {kFirewallCmd, "--permanent", "--new-service=" + service},
      {kFirewallCmd, "--permanent", "--service=" + service, "--set-short=" + rule.name},
  };
  for (const auto& r : firewallPortRanges(rule.ports)) {
    adds.push_back(
        {kFirewallCmd, "--permanent", "--service=" + service, "--add-port=" + r + "/tcp"});
  }
  adds.push_back({kFirewallCmd, "--permanent", "--add-service=" + service});
  adds.push_back({kFirewallCmd, "--reload"});
  for (auto& argv : adds) {
    if (auto st = step(std::move(argv)); !st) return st;
  }
  return {};
}

ElevationResult runElevated(const std::string& program, const std::vector<std::string>& arguments,
                            const CommandRunner& run, milliseconds limit) {
  // pkexec: 126 when the user dismissed the dialog or is not authorised, 127 when no one could
  // be asked (no authentication agent); otherwise the elevated instance's own exit code.
  constexpr int kDeclined = 126, kNotAuthorised = 127;
  ChildRequest request{{"pkexec", program}, {}, limit};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  const ChildResult r = run(request);
  switch (r.end) {
    case ChildResult::End::NotFound:
      return {2, std::nullopt, ""};
    case ChildResult::End::Exited:
      if (r.exitCode == kDeclined || r.exitCode == kNotAuthorised) return {5, std::nullopt, ""};
      return {42, r.exitCode, firstLine(r.err)};
    case ChildResult::End::NotStarted:
    case ChildResult::End::TimedOut:
    case ChildResult::End::Signalled:
      return {0, std::nullopt, ""};
  }
  return {0, std::nullopt, ""};
}

bool elevatedInstanceSharesDataFolder() {
  return false;
}

}  // namespace pelicove::platform
