#pragma once

#include "app/app.h"

namespace pelicove {

// Runs the front end on the calling thread until the process should end: the window when one can
// be shown, else the terminal front end.
void runNativeUI(App& a);

}  // namespace pelicove
