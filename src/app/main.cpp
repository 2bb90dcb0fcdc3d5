// The entry point and composition root: the command line, the Config from the environment, the
// receiver's start-up, the front end, and the ordinary end.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/front_ends.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "base/log.h"
#include "firewall/firewall_rule.h"
#include "platform/console.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "platform/thread_priority.h"
#include "runtime/config.h"

namespace {

using namespace pelicove;

// The window and its notification-area icon when a display can show them (Config::headless is
// false and the window's platform is reachable), else the terminal front end.
void runFrontEnd(App& a) {
  if (!a.config.headless) {
    if (windowCanStart()) {
      runWindowUI(a);
      return;
    }
    logLine("no display the window can use: the terminal front end runs instead");
    platform::useParentConsole();
  }
  runTerminalUI(a, std::cin, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = parseCommandLine(
      std::vector<std::string>(argv + 1, argv + argc),
      platform::startsWithoutConsole() ? ArgumentRule::FirstOnly : ArgumentRule::Strict);
  switch (line.action) {
    case CommandLineAction::Run:
      break;
    case CommandLineAction::InstallFirewall: {
      // The elevated instance: the rule and nothing else (no log, no folders, no window).
      std::string why;
      const int code = installFirewallRule(&why);
      if (code != 0) std::cerr << "pelicove: firewall rule not installed: " << why << '\n';
      return code;
    }
    case CommandLineAction::Help:
      platform::showText("Pelicove", usageText(terminalCommandsHelp()));
      return 0;
    case CommandLineAction::Version:
      platform::showText("Pelicove", versionText());
      return 0;
    case CommandLineAction::Invalid:
      std::cerr << "pelicove: unknown argument: " << line.offending << "\n\n"
                << usageText(terminalCommandsHelp()) << std::flush;
      return 2;
  }

  platform::setupProcessPriority();
  Config config = Config::fromEnvironment(platform::processEnvironment());
  if (line.headless) config.headless = true;
  // Before anything is written, and before the console's stop requests are asked for.
  if (config.headless) platform::useParentConsole();

  // Before any thread exists, so only the front end's watcher sees stop requests, and no thread
  // is ended by a write to a closed pipe or socket.
  platform::holdStopRequests();
  platform::ignoreBrokenPipes();

  auto started = startReceiver(config);
  if (!started) return 1;
  if (const std::string ignored = ignoredArgumentsText(line.ignored); !ignored.empty()) {
    logLine(ignored);
  }
  if (!*started) {
    std::cerr << "pelicove: " << alreadyRunningText(localDataDir(config)) << '\n';
    return kAlreadyRunningExitCode;
  }
  App& a = **started;
  runFrontEnd(a);

  ordinaryEnd(a, std::chrono::seconds(2));
  std::fflush(stdout);
  resetLogging();
  // Background threads still hold the record; leave without running destructors under them.
  std::_Exit(0);
}
