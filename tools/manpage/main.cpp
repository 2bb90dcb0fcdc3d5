// Writes the manual page pelicove(1) from the program's own help text: pelicove-manpage OUT DATE
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/command_line.h"
#include "app/front_ends.h"
#include "help_to_roff.h"

// Exits with 2 for a wrong argument count and 1 when the page cannot be written, so a build step
// can stop on either.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pelicove-manpage OUT DATE\n";
    return 2;
  }
  const pelicove::manpage::PageHeader header{"PELICOVE", "1", argv[2],
                                             std::string("Pelicove ") + PELICOVE_VERSION};
  const std::string page =
      pelicove::manpage::helpToRoff(pelicove::manualText(pelicove::terminalCommandsHelp()), header);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << page;
  // Closing flushes the buffer, so a late write error shows in the stream state tested next;
  // testing before the close could miss it.
  out.close();
  if (!out) {
    std::cerr << "pelicove-manpage: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
