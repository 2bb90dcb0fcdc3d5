// The TCP listeners: IPv4 on the first free port of its range (required), IPv6 on the first free
// port of its range (optional). At most eight listener streams are served at once.
#pragma once

#include <chrono>
#include <string>

#include "stream/stream_host.h"
#include "wire/modes.h"

namespace pelicove {

// Binds the listeners and starts one accept loop per listener. Fails only when no IPv4 port of
// the range could be bound.
Status startListener(StreamHost& a);
void acceptLoop(StreamHost& a, platform::ListenerPtr listener, ConnMode mode);
// Closes the listeners and every live connection, then waits up to timeout for stream threads.
void stopNetwork(StreamHost& a, std::chrono::milliseconds timeout);

}  // namespace pelicove
