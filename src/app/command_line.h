// The receiver's command line. Only --install-firewall in first position belongs to the product;
// --help and --version are the usual Linux conventions. Nothing here starts listeners or touches
// the data directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelicove {

enum class CommandLineAction {
  Run,              // no arguments: the receiver
  InstallFirewall,  // --install-firewall in first position; later arguments are its own
  Help,             // --help or -h: usage on standard output, exit 0
  Version,          // --version: "Pelicove <version>", exit 0
  Invalid,          // anything else: usage on standard error, exit 2
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Run;
  std::string offending;  // the argument that made it Invalid
};

// args excludes the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// What the program does, its options, the environment it reads and the front end's terminal
// commands (one indented line each).
std::string usageText(std::string_view terminalCommands);
// The manual page's text in the usage text's form, the usage itself inside: the sections only
// the manual has (name, files, the user service) sit here so the two never disagree.
std::string manualText(std::string_view terminalCommands);
std::string versionText();

}  // namespace pelicove
