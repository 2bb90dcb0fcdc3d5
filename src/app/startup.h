// Process start: folders, log, autostart, device key, the App record, listeners and the
// background tasks.
#pragma once

#include <memory>

#include "app/app.h"
#include "runtime/config.h"

namespace pelicove {

// Everything up to the front end: the data folder's instance lock, folders, log, autostart,
// device key, the App with the real stream services, listeners and the background tasks. Fails
// only when the device key cannot be made. No App (nullptr) when another receiver runs with the
// data folder: the refusal is logged and that receiver asked to show its window
// (app/single_instance.h); nothing else in the folder is touched.
Result<std::unique_ptr<App>> startReceiver(const Config& config);

}  // namespace pelicove
