// A build without a window of its own: the entry point always runs the terminal front end.
#include "app/front_ends.h"

namespace pelicove {

bool windowCanStart() {
  return false;
}

int runWindowUI(App& /*a*/) {
  return 1;
}

}  // namespace pelicove
