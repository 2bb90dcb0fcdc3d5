/*
 * Turns the argument list into one CommandLine record and builds the fixed texts the program
 * shows. parseCommandLine compares arguments exactly and lets its ArgumentRule decide whether an
 * unknown one makes the line Invalid or lands in ignored, from which ignoredArgumentsText later
 * makes one log line. The longer texts nest: manualText embeds usageText, which embeds the
 * terminal commands its caller hands in. The functions keep no state and print nothing themselves,
 * so they can be called in any order.
 */
#include "app/command_line.h"

#include "base/text.h"

namespace pelicove {
namespace {

bool isHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// Falls through to Run for whatever it does not name, --headless and unknown words included, so
// callers have to ask knownOption first.
CommandLineAction actionOf(const std::string& option) {
  if (isHelp(option)) return CommandLineAction::Help;
  if (option == "--version") return CommandLineAction::Version;
  return CommandLineAction::Run;
}

// --install-firewall is absent because parseCommandLine deals with it before asking here. A new
// option belongs in this list and, unless it means Run, in actionOf too.
bool knownOption(const std::string& arg) {
  return isHelp(arg) || arg == "--version" || arg == "--headless";
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args, ArgumentRule rule) {
  // No arguments give the defaults: Run, not headless, nothing offending or ignored. The return
  // also guards front() below, which needs a non-empty vector.
  if (args.empty()) return {};
  const std::string& first = args.front();
  CommandLine line;
  // Tested before the rule is looked at, so it holds under both rules, and what follows it is
  // neither refused nor listed in ignored. In a later position it is an ordinary unknown word:
  // under Strict, "--headless --install-firewall" is Invalid with --install-firewall as the
  // offending one.
  if (first == "--install-firewall") {
    line.action = CommandLineAction::InstallFirewall;
    return line;
  }
  if (rule == ArgumentRule::FirstOnly) {
    const bool known = knownOption(first);
    if (known) {
      line.action = actionOf(first);
      // actionOf maps --headless to Run, so this flag is the only trace of the option. main only
      // ever uses it to switch headless on; without the option the environment's choice stands.
      line.headless = first == "--headless";
    }
    // A known first argument is used up, so the ignored ones begin at the second; an unknown first
    // one is ignored itself and the action stays Run. "--headless x" gives headless with {x}
    // ignored, while "x --headless" leaves headless false and ignores both.
    line.ignored.assign(args.begin() + (known ? 1 : 0), args.end());
    return line;
  }
  // An option that ends the program takes nothing after it, so typos never go unnoticed.
  if (args.size() == 1 && knownOption(first)) {
    line.action = actionOf(first);
    line.headless = first == "--headless";
    return line;
  }
  line.action = CommandLineAction::Invalid;
  // args[1] exists whenever it is read: a known option standing alone has already returned above.
  // "--version --help" therefore blames --help, although that is a known option too, and "--bad
  // --help" blames --bad.
  line.offending = knownOption(first) ? args[1] : first;
  return line;
}

std::string ignoredArgumentsText(const std::vector<std::string>& ignored) {
  // main takes the empty text as the sign to write no log line.
  if (ignored.empty()) return {};
  std::string out = "command line: ignored arguments";
  for (const std::string& arg : ignored) {
    // The quotes keep neighbouring arguments apart: one that holds a space is not taken for two,
    // and an empty one still shows as a pair of quotes.
    out += " \"";
    out += oneLine(arg, 200);
    out += '"';
  }
  return out;
}

// Texts are appended piece by piece: GCC 12 misreads chained concatenations at -O2 as
// out-of-bounds copies (-Warray-bounds).
std::string versionText() {
  std::string out = "Pelicove ";
  out += PELICOVE_VERSION;
  // The line break is part of the text, as it is at the end of usageText and manualText, so
  // callers add none.
  out += '\n';
  return out;
}

// Options, variables and exit codes are plain text here, tied by nothing to the code that
// implements them. A change to parseCommandLine, to Config::fromEnvironment or to main's return
// values has to be repeated in this text by hand.
std::string usageText(std::string_view terminalCommands) {
  std::string out =
      "Usage: pelicove [--help | --version | --headless | --install-firewall]\n"
      "\n"
      "Receives photos and videos from the Pelicove iPhone app and saves them into folders\n"
      "on this computer. Without a display it runs in the terminal: it prints the pairing QR\n"
      "code and status changes, and reads commands from standard input.\n"
      "\n"
      "Options:\n"
      "  -h, --help    show this help and exit\n"
      "  --version     show the version and exit\n"
      "  --headless    no window and no tray even when a display exists (as\n"
      "                PELICOVE_HEADLESS=1); on Windows the terminal is the console of the\n"
      "                program that started it, or the files its output is redirected to\n"
      "  --install-firewall\n"
      "                as root: allow TCP ports 45873-45883 and 45973-45983 in the active\n"
      "                host firewall (ufw or firewalld) and exit; the window's \"Allow Local\n"
      "                Network Access\" runs this through pkexec\n"
      "\n"
      "Environment:\n"
      "  PELICOVE_SERVICE_URL   base URL of the pairing service\n"
      "  PELICOVE_CA_FILE       PEM file of extra trusted root certificates\n"
      "  PELICOVE_HEADLESS      1: no window and no tray even when a display exists\n"
      "  PELICOVE_PORT_MAPPING  0: no router probing (NAT-PMP, UPnP)\n"
      "  PELICOVE_AUTOSTART     0: no desktop autostart entry (one found is removed), for\n"
      "                         a service manager that starts the receiver\n"
      "  PELICOVE_FREE_SPACE_RESERVE_MB\n"
      "                         megabytes kept free on the volumes of the data and save\n"
      "                         folders (default the larger of 1 GiB and 1 % of each volume)\n"
      "  XDG_DATA_HOME          data directory is $XDG_DATA_HOME/pelicove (default\n"
      "                         $HOME/.local/share/pelicove); one left in\n"
      "                         $HOME/AppData/Local/Pelicove by earlier versions moves there\n"
      "  LOCALAPPDATA           when set, the data directory is $LOCALAPPDATA/Pelicove\n"
      "  XDG_PICTURES_DIR       saves go to the pictures folder joined with Pelicove: the\n"
      "                         one $XDG_CONFIG_HOME/user-dirs.dirs names, else this\n"
      "                         variable, else $HOME/Pictures\n"
      "  HOME                   home folder (USERPROFILE when unset)\n"
      "  XDG_CONFIG_HOME        where the autostart entry and user-dirs.dirs are (default\n"
      "                         $HOME/.config); the entry is there while start at login\n"
      "                         is on (the autostart command, the tray menu)\n"
      "\n"
      "Terminal commands:\n";
  // Inserted exactly as passed, right under its heading. The text after it opens with a line
  // break, which gives a blank line when the commands end with a break of their own and otherwise
  // merely ends the last command.
  out.append(terminalCommands);
  out +=
      "\nSIGINT and SIGTERM end the receiver and keep its sessions.\n"
      "\n"
      "Exit status:\n"
      "  0  after an ordinary end or an explicit exit\n"
      "  1  the receiver could not start\n"
      "  2  a wrong argument\n"
      "  3  another receiver already runs with the same data directory (its window is\n"
      "     brought forward instead)\n"
      "\n"
      "On Windows only the first argument is examined and any other is ignored, never\n"
      "refused.\n";
  return out;
}

std::string manualText(std::string_view terminalCommands) {
  // Headings start in the first column and end with a colon, as "Options:" and "Environment:" do
  // in the embedded usage text; a new section needs the same form to fit in with them.
  std::string out =
      "Name:\n"
      "pelicove - receive photos and videos from the Pelicove iPhone app\n"
      "\n";
  out += usageText(terminalCommands);
  out +=
      "\n"
      "Files:\n"
      "DATA is the data directory (where it lies: see Environment).\n"
      "\n"
      "  DATA/receiver.key    the receiver's device key\n"
      "  DATA/settings.json   the chosen save folders\n"
      "  DATA/sessions.json   the pairing sessions\n"
      "  DATA/Transfers/      one folder per unfinished transfer, with its partial files\n"
      "  DATA/AutoTransfer/ledger.json\n"
      "                       the trusted iPhones and the photos and videos they have sent\n"
      "  DATA/Logs/pelicove.log\n"
      "                       the log, kept with one predecessor, pelicove.log.1\n"
      "  $HOME/Pictures/Pelicove\n"
      "                       where received files go until the \"folder\" and \"autofolder\"\n"
      "                       commands or the window's buttons choose other folders\n"
      "\n"
      "Removing the package leaves the data directory and the received files alone.\n"
      "\n"
      "Service:\n"
      "The systemd user unit pelicove.service runs the receiver headless\n"
      "(PELICOVE_HEADLESS=1) and without a desktop autostart entry (PELICOVE_AUTOSTART=0),\n"
      "and restarts it when it fails, unless another receiver already runs (status 3).\n"
      "Stopping the service is the ordinary end. Enable it for your user and read the QR\n"
      "code from the journal:\n"
      "\n"
      "  systemctl --user enable --now pelicove.service\n"
      "  journalctl --user -u pelicove -a -o cat\n"
      "\n"
      "Other environment variables go into a drop-in: systemctl --user edit pelicove.\n"
      "\n"
      "See also:\n"
      "systemctl(1), journalctl(1), loginctl(1)\n";
  return out;
}

}  // namespace pelicove
