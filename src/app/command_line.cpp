#include "app/command_line.h"

namespace pelicove {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string& first = args.front();
  if (first == "--install-firewall") return {CommandLineAction::InstallFirewall, ""};
  // An option that ends the program takes nothing after it, so typos never go unnoticed.
  if (args.size() == 1 && (first == "--help" || first == "-h"))
    return {CommandLineAction::Help, ""};
  if (args.size() == 1 && first == "--version") return {CommandLineAction::Version, ""};
  const std::string& offending = args.size() == 1 ? first : args[1];
  const bool knownFirst = first == "--help" || first == "-h" || first == "--version";
  return {CommandLineAction::Invalid, knownFirst ? offending : first};
}

// Texts are appended piece by piece: GCC 12 misreads chained concatenations at -O2 as
// out-of-bounds copies (-Warray-bounds).
std::string versionText() {
  std::string out = "Pelicove ";
  out += PELICOVE_VERSION;
  out += '\n';
  return out;
}

std::string usageText(std::string_view terminalCommands) {
  std::string out =
      "Usage: pelicove [--help | --version | --install-firewall]\n"
      "\n"
      "Receives photos and videos from the Pelicove iPhone app and saves them into folders\n"
      "on this computer. Without a display it runs in the terminal: it prints the pairing QR\n"
      "code and status changes, and reads commands from standard input.\n"
      "\n"
      "Options:\n"
      "  -h, --help    show this help and exit\n"
      "  --version     show the version and exit\n"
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
  out.append(terminalCommands);
  out +=
      "\nSIGINT and SIGTERM end the receiver and keep its sessions.\n"
      "\n"
      "Exit status: 0 after an ordinary end or an explicit exit, 1 when the receiver could not\n"
      "start, 2 for a wrong argument, 3 when another receiver already runs with the same data\n"
      "directory (its window is brought forward instead).\n";
  return out;
}

}  // namespace pelicove
