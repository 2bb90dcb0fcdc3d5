#include "stream/record_loop.h"

#include <optional>

#include "base/log.h"
#include "stream/handshake.h"
#include "wire/modes.h"
#include "wire/record_read_ahead.h"

namespace pelicove {
namespace {

struct PauseOnExit {
  ReceiveContext* ctx;
  ~PauseOnExit() {
    if (ctx != nullptr) ctx->pause();
  }
};

void logReadEnd(const RecordLoopLog& log, const std::string& error) {
  if (!log.readPrefix.empty())
    logf("%s connection ended: %s", log.readPrefix.c_str(), error.c_str());
}

void logOpenEnd(const RecordLoopLog& log, const std::string& error) {
  if (!log.readPrefix.empty()) logf("%s decrypt: %s", log.readPrefix.c_str(), error.c_str());
}

// Reads, opens and handles one record after the other.
void serveInTurn(ReceiveContext& ctx, platform::Conn& conn, cryptoState& crypto,
                 std::chrono::seconds idle, const RecordLoopLog& log) {
  InPlaceRecord record;
  for (;;) {
    // A peer that stops reading must not hold this thread forever either.
    conn.setDeadline(platform::SteadyClock::now() + idle);
    if (auto st = readWireEnvelopeInto(conn, record.envelope); !st)
      return logReadEnd(log, st.error());
    if (auto st = openEnvelopeInPlace(*crypto.recv, crypto.sessionID, record); !st)
      return logOpenEnd(log, st.error());
    if (auto st = ctx.process(record.type, record.payload()); !st) {
      logf("%s: %s", log.processPrefix.c_str(), st.error().c_str());
      return;
    }
  }
}

// The same, with a large file's chunks read and opened ahead on a thread of their own. The peer's
// idle time counts only while this thread waits for a record, as above.
void serveReadingAhead(ReceiveContext& ctx, RecordReadAhead& ahead, const platform::ConnPtr& conn,
                       std::chrono::seconds idle, const RecordLoopLog& log) {
  for (;;) {
    conn->setWriteDeadline(platform::SteadyClock::now() + idle);
    ReadAheadItem item = ahead.next(idle);
    if (item.end == ReadAheadItem::End::read) return logReadEnd(log, item.error);
    if (item.end == ReadAheadItem::End::open) return logOpenEnd(log, item.error);
    // A stream closed meanwhile (its transfer taken over, the receiver ending) handles nothing
    // more of what was read ahead, as it would not have read it.
    if (conn->isClosed()) return logReadEnd(log, platform::kClosed);
    if (auto st = ctx.processChecked(item.record.type, item.record.payload(), item.chunkHash);
        !st) {
      logf("%s: %s", log.processPrefix.c_str(), st.error().c_str());
      return;
    }
    ahead.recycle(std::move(item.record));
    if (ctx.expectsManyChunks()) ahead.readChunksAhead();
  }
}

}  // namespace

void serveAuthenticatedStream(StreamHost& a, const platform::ConnPtr& conn, cryptoState& crypto,
                              ReceiveMode receiveMode, bool automatic, std::chrono::seconds idle,
                              const RecordLoopLog& log) {
  conn->setDeadline(std::nullopt);
  if (!writeDirectRecord(*conn, crypto, kRecordHandshakeReply, asBytes(kHandshakeReply))) return;

  setStatus(a.board, automatic ? "iPhone Backup connected" : "iPhone connected",
            isRelayed(receiveMode) ? "warn" : "good");

  auto ctx = a.services.newRxContext(StreamStart{crypto.sessionID, receiveMode, &crypto, conn});
  if (!ctx) return;
  // The read-ahead closes the connection when it goes, so it goes after the pause: the phone
  // sees the stream end only once its transfer is saved and let go, and may come back at once.
  std::optional<RecordReadAhead> ahead;
  if (conn->isPlainTcp()) ahead.emplace(conn, crypto);
  PauseOnExit pauseOnExit{ctx.get()};
  if (ahead)
    serveReadingAhead(*ctx, *ahead, conn, idle, log);
  else
    serveInTurn(*ctx, *conn, crypto, idle, log);
}

}  // namespace pelicove
