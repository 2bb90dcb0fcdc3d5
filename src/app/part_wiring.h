// How the parts reach each other where a lower part reports to, or asks, a higher one: the
// receive engine's events and the stream handshake's services.
#pragma once

#include "stream/stream_host.h"

namespace pelicove {

class App;

// The receive engine's events and its update query, installed when the record is made: they stay
// inside this process.
void wireParts(App& a);

// The handshake's operations as the running receiver needs them (pairing-service calls among
// them). A record starts with refusing stand-ins; start-up installs these.
StreamServices productionStreamServices(App& a);

}  // namespace pelicove
