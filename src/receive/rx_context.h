// The receive context of one authenticated stream: it decodes each opened record, enforces which
// connection may send what, and hands the message to its handler (receive/handlers.h). Owned and
// used by the stream's thread only, so it takes no lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/conn.h"
#include "platform/crypto.h"
#include "platform/partial_file.h"
#include "receive/progress_saver.h"
#include "receive/reception.h"
#include "status/transfer_totals.h"
#include "transfer/transfer_state.h"
#include "wire/messages.h"
#include "wire/modes.h"
#include "wire/receive_context.h"
#include "wire/records.h"

namespace pelicove {

// The partial file being written and its record inside the context's transfer. The file's
// SHA-256 is computed as its bytes are written; it stands for the file's content only when the
// file was opened exclusively and its earlier part was hashed from the disk, otherwise the
// finished file is read back.
struct activeFile {
  fileState* st = nullptr;
  std::unique_ptr<platform::PartialFile> f;
  platform::Sha256 sha256;
  int64_t hashed = 0;  // bytes fed to sha256
  bool hashIsContent = false;
};

using PartialFileOpener = std::function<Result<std::unique_ptr<platform::PartialFile>>(
    const std::string& path, int64_t offset)>;

// The state is saved at least this often while data arrives.
inline constexpr auto kPersistEvery = std::chrono::seconds(2);
// A finished file saves the state once this share of the transfer's files (1/N) is unsaved, so
// that the state bytes written per file stay the same whatever the transfer's size.
inline constexpr int64_t kFinishSavesPerTransfer = 8;
// A phone prepares one transfer at a time; a few more allow for a cancelled one and its retry.
inline constexpr size_t kMaxStatusTasksPerStream = 16;
// Asset keys an automatic status scan keeps counting: above the largest photo libraries, so
// the count is exact for any real phone, and about 30 MB at most per stream.
inline constexpr size_t kMaxAutoStatusKeys = 250'000;
// Chunks are read ahead while at least this much of the file is still to come.
inline constexpr int64_t kReadAheadFrom = 1'048'576;

class rxContext final : public ReceiveContext {
 public:
  rxContext(Reception& owner, std::string streamSessionID, ReceiveMode streamMode,
            cryptoState& streamCrypto, platform::ConnPtr streamConn);

  Status process(uint8_t kind, ByteView body) override;
  Status processChecked(uint8_t kind, ByteView body, ChunkHashCheck chunkHash) override;
  bool expectsManyChunks() const override;
  // Saves and releases the stream's transfer when the stream ends.
  void pause() override;

  // Writes one sealed record on the stream; "connection is unavailable" without a connection.
  Status reply(uint8_t kind, ByteView payload);
  Status reply(uint8_t kind, std::string_view payload) { return reply(kind, asBytes(payload)); }
  Status sendReceipt(const receipt& r);

  Reception& engine;
  const std::string sessionID;  // manual session id, or "auto:<library id>:<device id>"
  const ReceiveMode mode;
  cryptoState& crypto;
  platform::ConnPtr conn;

  std::shared_ptr<transferState> transfer;  // set by a manifest, or a cancel that loads one
  std::unique_ptr<activeFile> current;
  // The transfer's byte totals, kept as its files change one at a time; reset with any other
  // change to the files.
  RunningTotals totals;
  size_t nextFile = 0;  // where the search for the next begun file starts: files come in order
  // How partial files are opened; tests put a failing file system in its place.
  PartialFileOpener openPartial = platform::openPartialFile;
  std::chrono::steady_clock::time_point lastPersist{};
  ProgressSaver progressSaves;    // the saves while chunks arrive
  int64_t finishedSinceSave = 0;  // files published since the state was last saved
  int64_t lastAckOffset = 0;
  // The record being handled is a chunk whose hash was already checked on the way in.
  ChunkHashCheck chunkHashChecked = ChunkHashCheck::notChecked;
  // Progress of the file being received is shown no more often than this.
  std::chrono::steady_clock::time_point nextProgress{};

  std::string logicalAutoDeviceID;       // empty on manual streams
  std::string autoStatusDeviceID;        // device of this stream's automatic status scan
  std::set<std::string> autoStatusKeys;  // at most kMaxAutoStatusKeys each
  std::set<std::string> autoStatusCompleted;
  // The tasks this stream's status reports opened (at most kMaxStatusTasksPerStream); they end
  // with the stream unless its transfer carries one on.
  std::set<std::string> statusTaskKeys;
};

// The device id inside an automatic session id "auto:<library id>:<device id>" when it passes
// safeID; empty for anything else.
std::string logicalAutoDeviceID(std::string_view sessionID);

std::unique_ptr<rxContext> newRxContext(Reception& a, const std::string& sessionID,
                                        ReceiveMode mode, cryptoState& crypto,
                                        platform::ConnPtr conn);

}  // namespace pelicove
