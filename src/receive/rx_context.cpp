/*
 * Turns each opened record of a stream into a call of its handler: the kind picks the case, the
 * body is decoded where needed, and the handler gets this context, whose transfer and current file
 * carry over from one record to the next. Answers leave through reply, which writes them with the
 * stream's own crypto state. Progress saves take another path: they run on the saver's thread and
 * first check that the transfer has not passed to another connection.
 */
#include "receive/rx_context.h"

#include "base/ids.h"
#include "receive/handlers.h"
#include "wire/connections.h"

namespace pelicove {

std::string logicalAutoDeviceID(std::string_view sessionID) {
  auto parts = parseAutoSessionID(sessionID);
  return parts ? std::move(parts->deviceID) : std::string();
}

// Members are initialised in declaration order, not in the order listed here: conn must be set
// before the saver's lambda copies it, and sessionID before the device id is parsed from it, since
// both parameters are moved from by then.
rxContext::rxContext(Reception& owner, std::string streamSessionID, ReceiveMode streamMode,
                     cryptoState& streamCrypto, platform::ConnPtr streamConn)
    : engine(owner),
      sessionID(std::move(streamSessionID)),
      mode(streamMode),
      crypto(streamCrypto),
      conn(std::move(streamConn)),
      // A save that comes due after another stream took the transfer over would write over
      // the new owner's state.
      progressSaves([&a = owner, c = conn](const std::string& id, std::string_view text) {
        // A skipped save counts as success. The lambda keeps its own copy of the connection
        // pointer because it runs outside the stream's thread, which owns the context's members.
        if (transferTakenOver(a.conns, id, c)) return Status();
        return a.transfers.saveText(id, text);
      }),
      logicalAutoDeviceID(pelicove::logicalAutoDeviceID(sessionID)) {}

std::unique_ptr<rxContext> newRxContext(Reception& a, const std::string& sessionID,
                                        ReceiveMode mode, cryptoState& crypto,
                                        platform::ConnPtr conn) {
  return std::make_unique<rxContext>(a, sessionID, mode, crypto, std::move(conn));
}

Status rxContext::reply(uint8_t kind, ByteView payload) {
  if (!conn) return fail("connection is unavailable");
  return writeDirectRecord(*conn, crypto, kind, payload);
}

Status rxContext::sendReceipt(const receipt& r) {
  return reply(kKindReceipt, json::encodeCompact(r));
}

bool rxContext::expectsManyChunks() const {
  // Counts what is left, not the whole file: 3,000,000 bytes at offset 2,000,000 leave 1,000,000,
  // below the threshold, so the answer is false. A negative Size gives false too.
  return current && current->st->Size - current->st->Offset >= kReadAheadFrom;
}

Status rxContext::processChecked(uint8_t kind, ByteView body, ChunkHashCheck chunkHash) {
  // The verdict holds for this one record: other kinds get notChecked, and the reset below keeps a
  // later direct call of process from inheriting it.
  chunkHashChecked = kind == kKindChunk ? chunkHash : ChunkHashCheck::notChecked;
  auto st = process(kind, body);
  chunkHashChecked = ChunkHashCheck::notChecked;
  return st;
}

Status rxContext::process(uint8_t kind, ByteView body) {
  const std::string_view text = asText(body);
  switch (kind) {
    case kKindManifest: {
      // Refused before the body is looked at, so a blocked receiver parses nothing.
      if (engine.newTransfersBlocked()) return fail("critical update required");
      auto m = json::decode<manifest>(text);
      if (!m) return fail("bad manifest");
      return handleManifest(*this, m->TransferID, m->Files, m->Kind, m->DeviceID, m->DeviceName,
                            m->LibraryID);
    }
    case kKindFileBegin: {
      auto m = json::decode<fileBegin>(text);
      if (!m) return fail("bad file begin");
      return beginFile(*this, m->TransferID, m->ID, m->Offset);
    }
    case kKindChunk:
      // Chunks go on as raw bytes, without the JSON decoding of the other transfer messages.
      return handleChunk(*this, body);
    case kKindFileFinish: {
      auto m = json::decode<fileFinish>(text);
      if (!m) return fail("bad file finish");
      return finishFile(*this, m->TransferID, m->ID, m->SHA256, m->Size);
    }
    case kKindCancel: {
      // An undecodable body still reaches the handler, which refuses its empty id.
      auto m = json::decode<cancelMessage>(text);
      return cancel(*this, m ? m->TransferID : std::string());
    }
    case kKindSenderStatus: {
      auto m = json::decode<senderStatusMessage>(text);
      if (!m) return fail("bad sender status");
      handleSenderStatus(*this, m->TransferID, m->State, m->FileCount);
      // Sent for every body that decodes; nothing the handler found changes the answer.
      return reply(kKindSenderStatusReply, json::encodeCompact(okReply{true}));
    }
    case kKindPauseControl: {
      auto m = json::decode<cancelMessage>(text);
      return pauseByControl(*this, m ? m->TransferID : std::string());
    }
    case kKindAutoRegister:
      // The mode is tested before the body is handed on, here and in the three kinds below:
      // registration takes Direct alone, baseline chunks Direct or an automatic mode, and the two
      // queries an automatic mode.
      if (mode != ReceiveMode::Direct)
        return fail("automatic transfer can only be enabled over Direct");
      return handleAutoRegister(*this, body);
    case kKindAutoBaselineChunk:
      if (mode != ReceiveMode::Direct && !isAutomatic(mode))
        return fail("automatic transfer baseline requires trusted connection");
      return handleAutoBaselineChunk(*this, body);
    case kKindAutoBaselineQuery:
      if (!isAutomatic(mode))
        return fail("automatic transfer baseline query requires trusted connection");
      return handleAutoBaselineQuery(*this, body);
    case kKindAutoStatusQuery:
      if (!isAutomatic(mode))
        return fail("automatic transfer status query requires trusted connection");
      return handleAutoStatusQuery(*this, body);
    default:
      // Kinds this receiver does not know are skipped so that newer senders keep working.
      return {};
  }
}

}  // namespace pelicove
