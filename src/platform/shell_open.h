// Opening an address with the desktop's default handler: a web page in the user's browser.
#pragma once

#include <chrono>
#include <string>

namespace pelicove::platform {

// The result reads as the Windows shell's: above 32 when the address was handed over. On Linux
// `opener` (the desktop's opener, "xdg-open") runs as a child process with no terminal, the
// address as its one argument and never through a shell; 2 when it is not installed, 31 when
// it reports failure, 0 when it cannot start or has not finished within timeout (it is then
// stopped). Elsewhere `opener` is unused. On Windows the shell opens http, https and mailto
// addresses (refused when they hold a space, a double quote or a control character) and
// Explorer shows an existing folder; anything else is refused without running it (2 when there
// is no such folder, 31 for a file), as "open" on a program's name would start it. The shell
// returns once the address is handed over: timeout does not apply.
int shellOpen(const std::string& address, const std::string& opener,
              std::chrono::milliseconds timeout);

}  // namespace pelicove::platform
