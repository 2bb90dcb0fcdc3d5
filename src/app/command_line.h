// The receiver's command line. Only --install-firewall in first position belongs to the product;
// --help, --version and --headless are conveniences. Nothing here starts listeners or touches
// the data directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelicove {

enum class CommandLineAction {
  Run,              // the receiver
  InstallFirewall,  // --install-firewall in first position; later arguments are its own
  Help,             // --help or -h: usage on standard output, exit 0
  Version,          // --version: "Pelicove <version>", exit 0
  Invalid,          // a wrong argument under the strict rule: usage on standard error, exit 2
};

// How arguments the program does not know are met.
enum class ArgumentRule {
  // A terminal shows the complaint: anything but one known option alone is refused.
  Strict,
  // A program started from a shortcut has nowhere to show a complaint, so refusing would fail
  // silently: only the first argument is examined, everything else is ignored.
  FirstOnly,
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Run;
  bool headless = false;             // --headless: the terminal front end, never the window
  std::string offending;             // the argument that made it Invalid
  std::vector<std::string> ignored;  // what FirstOnly passed over, for the log
};

// args excludes the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args, ArgumentRule rule);

// The log line naming the ignored arguments; empty when there are none.
std::string ignoredArgumentsText(const std::vector<std::string>& ignored);

// What the program does, its options, the environment it reads and the front end's terminal
// commands (one indented line each).
std::string usageText(std::string_view terminalCommands);
// The manual page's text in the usage text's form, the usage itself inside: the sections only
// the manual has (name, files, the user service) sit here so the two never disagree.
std::string manualText(std::string_view terminalCommands);
std::string versionText();

}  // namespace pelicove
