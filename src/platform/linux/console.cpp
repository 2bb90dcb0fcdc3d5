/*
 * Writes text to standard output and flushes it at once, ignoring the title; the other console
 * calls do nothing.
 */
#include "platform/console.h"

#include <iostream>

namespace pelicove::platform {

bool startsWithoutConsole() {
  return false;
}

void useParentConsole() {}

void showText(std::string_view /*title*/, std::string_view text) {
  std::cout << text << std::flush;
}

}  // namespace pelicove::platform
