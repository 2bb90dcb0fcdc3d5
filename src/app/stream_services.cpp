/*
 * Fills the table of functions through which a stream reaches the update, automatic-transfer and
 * session code.
 */
#include "app/stream_services.h"

#include "autobackup/auto_tokens.h"
#include "receive/rx_context.h"
#include "sessions/pairing_calls.h"
#include "sessions/session_store.h"
#include "update/update_check.h"

namespace pelicove {

StreamServices productionStreamServices() {
  StreamServices s;
  s.updateBlocksNewTransfers = updateBlocksNewTransfers;
  s.validateAutoPLV5Session = validateAutoPLV5Session;
  s.senderToken = senderToken;
  s.markSessionPaired = markSessionPaired;
  // Unpacks the start record into separate arguments; crypto must be set, as it is dereferenced
  // here, and the connection is moved on.
  s.newRxContext = [](App& a, StreamStart start) -> std::unique_ptr<ReceiveContext> {
    return newRxContext(a, start.sessionID, start.receiveMode, *start.crypto,
                        std::move(start.conn));
  };
  return s;
}

}  // namespace pelicove
