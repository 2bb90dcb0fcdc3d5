// Process start: folders, log, autostart, device key, the App record, listeners and the
// background tasks.
#pragma once

#include <memory>

#include "app/app.h"
#include "app/config.h"

namespace pelicove {

// Everything up to the front end: folders, log, autostart, device key, the App with the real
// stream services, listeners and the background tasks. Fails only when the device key cannot be
// made.
Result<std::unique_ptr<App>> startReceiver(const Config& config);

}  // namespace pelicove
