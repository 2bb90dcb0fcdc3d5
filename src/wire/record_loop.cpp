/*
 * Serves one authenticated stream on the calling thread until it ends. After the handshake reply
 * and the status update, each record is read, opened with the session's receive state and handed
 * to the receive context, and the first failure in any of these steps ends the stream.
 */
#include "wire/record_loop.h"

#include "base/log.h"
#include "wire/handshake.h"
#include "wire/modes.h"

namespace pelicove {
namespace {

// Calls pause on every way out of the scope. It must be declared after the context it points to,
// since locals are destroyed in reverse order.
struct PauseOnExit {
  ReceiveContext* ctx;
  ~PauseOnExit() {
    if (ctx != nullptr) ctx->pause();
  }
};

}  // namespace

void serveAuthenticatedStream(App& a, const platform::ConnPtr& conn, cryptoState& crypto,
                              ReceiveMode receiveMode, bool automatic, std::chrono::seconds idle,
                              const RecordLoopLog& log) {
  conn->setDeadline(std::nullopt);
  if (!writeDirectRecord(*conn, crypto, kRecordHandshakeReply, asBytes(kHandshakeReply))) return;

  setStatus(a, automatic ? "iPhone Backup connected" : "iPhone connected",
            isRelayed(receiveMode) ? "warn" : "good");

  auto ctx = a.services.newRxContext(a, StreamStart{crypto.sessionID, receiveMode, &crypto, conn});
  if (!ctx) return;
  PauseOnExit pauseOnExit{ctx.get()};

  for (;;) {
    // A peer that stops reading must not hold this thread forever either.
    conn->setDeadline(platform::SteadyClock::now() + idle);
    // The deadline is renewed for each record, so idle limits one round and not the length of the
    // stream.
    auto envelope = readWireEnvelope(*conn);
    if (!envelope) {
      // An empty readPrefix silences read and decrypt endings; processing errors are logged
      // regardless.
      if (!log.readPrefix.empty())
        logf("%s connection ended: %s", log.readPrefix.c_str(), envelope.error().c_str());
      return;
    }
    auto record = openEnvelope(*crypto.recv, crypto.sessionID, *envelope);
    if (!record) {
      if (!log.readPrefix.empty())
        logf("%s decrypt: %s", log.readPrefix.c_str(), record.error().c_str());
      return;
    }
    if (auto st = ctx->process(record->type, record->payload); !st) {
      logf("%s: %s", log.processPrefix.c_str(), st.error().c_str());
      return;
    }
  }
}

}  // namespace pelicove
