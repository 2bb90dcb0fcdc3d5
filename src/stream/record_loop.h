#pragma once

#include <chrono>
#include <string>

#include "stream/stream_host.h"
#include "wire/modes.h"

namespace pelicove {

struct RecordLoopLog {
  std::string readPrefix;     // "%s connection ended" / "%s decrypt"; empty: no log line
  std::string processPrefix;  // logged as "<prefix>: <error>"
};

// Removes the handshake deadline, acknowledges, shows the status and serves records until one
// fails. The context's pause() runs on every way out once it exists, before anything closes the
// connection.
void serveAuthenticatedStream(StreamHost& a, const platform::ConnPtr& conn, cryptoState& crypto,
                              ReceiveMode receiveMode, bool automatic, std::chrono::seconds idle,
                              const RecordLoopLog& log);

}  // namespace pelicove
