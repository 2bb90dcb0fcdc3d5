// The operations of other subsystems that a stream's handshake relies on, as the running
// receiver wires them. An App starts with refusing stand-ins (app/app.h); start-up installs these.
#pragma once

#include "app/app.h"

namespace pelicove {

StreamServices productionStreamServices();

}  // namespace pelicove
