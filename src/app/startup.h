// Process start: folders, log, autostart, device key, the App record, listeners and the
// background tasks.
#pragma once

#include <memory>

#include "app/app.h"
#include "app/config.h"

namespace pelicove {

// Everything up to the front end. Fails only when the device key cannot be made.
Result<std::unique_ptr<App>> startReceiver(const Config& config);
// The whole process: the command line, start-up, the front end, the ordinary end.
int runReceiver(int argc, char** argv);

}  // namespace pelicove
