// What the handshake hands an authenticated stream to: one context per stream, used only by the
// thread that serves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/conn.h"
#include "wire/modes.h"
#include "wire/records.h"

namespace pelicove {

// What the reading side found of a file-data chunk's own hash before the record was handled.
enum class ChunkHashCheck { notChecked, matches, differs };

class ReceiveContext {
 public:
  virtual ~ReceiveContext() = default;
  // Handles one opened record; an error ends the stream.
  virtual Status process(uint8_t type, ByteView payload) = 0;
  // The same, for a record whose chunk hash was checked ahead, on the reading thread.
  virtual Status processChecked(uint8_t type, ByteView payload, ChunkHashCheck /*chunkHash*/) {
    return process(type, payload);
  }
  // Whether much of a file is still to come as chunks: worth reading them ahead.
  virtual bool expectsManyChunks() const { return false; }
  // Runs once when the stream ends, whatever the cause.
  virtual void pause() = 0;
};

struct StreamStart {
  std::string sessionID;
  ReceiveMode receiveMode = ReceiveMode::Direct;
  cryptoState* crypto = nullptr;  // owned by the serving thread, outlives the context
  platform::ConnPtr conn;
};

}  // namespace pelicove
