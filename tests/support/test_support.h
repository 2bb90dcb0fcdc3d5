// Shared pieces of the tests: a small reference sender for the stream handshakes, and receive
// contexts that record what they get (and may hand it on to the real engine).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/bytes.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "sandbox.h"
#include "temp_dir.h"
#include "wire/records.h"

namespace pelicove::testing {

// Records every processed record; process fails for the record type it is told to refuse. With
// forward set, each stream's records then go on to the context it makes (the real engine, say),
// and that context's replies are opened and recorded too.
class RecordingContexts {
 public:
  struct Seen {
    std::string sessionID;
    ReceiveMode receiveMode = ReceiveMode::Direct;
    std::vector<OpenedRecord> records;
    std::vector<OpenedRecord> replies;
    bool paused = false;
  };
  using Factory = std::function<std::unique_ptr<ReceiveContext>(App&, StreamStart)>;
  // The receiver's own receive engine, as start-up installs it.
  static Factory realEngine();
  std::unique_ptr<ReceiveContext> make(App& a, const StreamStart& start);
  // Waits until at least n contexts were made, or paused (their streams ended).
  bool waitStreams(size_t n, std::chrono::milliseconds timeout);
  bool waitPaused(size_t n, std::chrono::milliseconds timeout);
  bool waitRecords(size_t n, std::chrono::milliseconds timeout);
  std::vector<Seen> snapshot();
  uint8_t refuseType = 0xFF;
  Factory forward;  // set before any stream starts
  // Run on a stream's thread before a record, or the stream's end, goes on to the forwarded
  // context; streams are numbered from 0 in the order they were made. Set before any stream
  // starts.
  std::function<void(size_t stream, uint8_t type)> beforeProcess;
  std::function<void(size_t stream)> beforePause;

 private:
  friend class RecordingContext;
  friend class ReplyTap;
  bool waitCount(size_t n, std::chrono::milliseconds timeout, size_t (*count)(const Seen&));
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Seen>> seen_;
};

// The sender's side of a stream, as the phone speaks it.
class TestSender {
 public:
  static Result<TestSender> connect(int port, const std::string& host = "127.0.0.1");

  static Bytes shortString(std::string_view s);
  Bytes manualHandshake(std::string_view sessionID, std::string_view token);
  Bytes trustedHandshake(std::string_view deviceID, uint64_t timestamp, ByteView secret);

  Status sendRaw(ByteView bytes);
  // Derives the keys the receiver will use for sessionID and reads the acknowledgement.
  Result<OpenedRecord> readAck(const std::string& sessionID, ByteView receiverPublic);
  Status sendRecord(uint8_t type, ByteView payload);
  Result<OpenedRecord> readRecord();
  // True when the receiver closes the stream (end of stream) within the time.
  bool waitClosed(std::chrono::milliseconds timeout);

  platform::ConnPtr conn;
  platform::X25519PrivateKey key;
  std::array<uint8_t, 16> salt{};
  cryptoState crypto;
  uint64_t lastAckSeq = 0;
};

}  // namespace pelicove::testing
