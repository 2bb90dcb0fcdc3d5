/*
 * Runs the terminal front end on standard input and output.
 */
#include "ui/native_ui.h"

#include <iostream>

#include "ui/headless/headless_ui.h"

namespace pelicove {

void runNativeUI(App& a) {
  HeadlessUI ui(a, std::cin, std::cout);
  ui.run();
}

}  // namespace pelicove
