// Shared pieces of the tests: temporary folders, a Config that stays on loopback, a small
// reference sender for the stream handshakes, and a receive context that records what it gets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "base/bytes.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "wire/records.h"

namespace pelicove::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Folders inside root, listeners on loopback with ephemeral ports, short time-outs, no router
// probing, the service on a loopback port nobody serves.
Config loopbackConfig(const std::filesystem::path& root);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

// Records every processed record; process fails for the record type it is told to refuse.
class RecordingContexts {
 public:
  struct Seen {
    std::string sessionID;
    ReceiveMode receiveMode = ReceiveMode::Direct;
    std::vector<OpenedRecord> records;
    bool paused = false;
  };
  std::unique_ptr<ReceiveContext> make(const StreamStart& start);
  // Waits until at least n contexts were paused (their streams ended).
  bool waitPaused(size_t n, std::chrono::milliseconds timeout);
  bool waitRecords(size_t n, std::chrono::milliseconds timeout);
  std::vector<Seen> snapshot();
  uint8_t refuseType = 0xFF;

 private:
  friend class RecordingContext;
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
