// Bodies of the stream messages of transfers, files, cancel, pause and the sender's status, and
// the replies to them. Decoding is lenient (see base/json.h); replies keep their key order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace pelicove {

// Message kinds of the stream.
enum : uint8_t {
  kKindHandshakeReply = 20,
  kKindManifest = 21,
  kKindResumePlan = 22,
  kKindFileBegin = 23,
  kKindChunk = 24,
  kKindFileFinish = 25,
  kKindReceipt = 26,
  kKindCancel = 27,
  kKindCancelResult = 28,
  kKindChunkAck = 29,
  kKindSenderStatus = 30,
  kKindSenderStatusReply = 31,
  kKindPauseControl = 32,
  kKindPauseResult = 33,
  kKindAutoRegister = 60,
  kKindAutoRegisterAck = 61,
  kKindAutoBaselineChunk = 62,
  kKindAutoBaselineResult = 63,
  kKindAutoBaselineQuery = 64,
  kKindAutoBaselinePage = 65,
  kKindAutoStatusQuery = 66,
  kKindAutoStatusReply = 67,
};

struct fileMeta {
  std::string ID;
  std::string Name;
  int64_t Size = 0;
  std::string MIME;
  std::string SHA256;
  std::string AssetKey;
  int64_t AssetComponent = 0;
  int64_t AssetComponentCount = 0;
  bool Streaming = false;
};

struct manifest {
  std::string TransferID;
  std::vector<fileMeta> Files;
  std::string Kind;
  std::string DeviceID;
  std::string DeviceName;
  std::string LibraryID;
};

struct resumeFile {
  std::string ID;
  int64_t Offset = 0;
  bool Completed = false;
  std::string Name;  // left out when empty
};

struct resumePlan {
  std::string TransferID;
  std::vector<resumeFile> Files;
};

struct fileBegin {
  std::string TransferID;
  std::string ID;
  int64_t Offset = 0;
};

struct chunkAck {
  std::string TransferID;
  std::string ID;
  int64_t Offset = 0;
};

struct fileFinish {
  std::string TransferID;
  std::string ID;
  std::string SHA256;
  int64_t Size = 0;
};

struct receipt {
  std::string ID;
  std::string Name;
  int64_t ByteCount = 0;  // "bytes"
  std::string SHA256;
  bool OK = false;
  std::string Error;  // left out when empty
};

// Body of a cancel (27) and of a pause control (32).
struct cancelMessage {
  std::string TransferID;
};

// Answer to a cancel (28) or a pause control (33).
struct controlResult {
  std::string TransferID;
  bool OK = false;
  std::string Error;  // only when OK is false
};

struct senderStatusMessage {
  std::string TransferID;
  std::string State;
  int64_t FileCount = 0;
};

void decodeFields(json::Reader& r, fileMeta& out);
void decodeFields(json::Reader& r, manifest& out);
void decodeFields(json::Reader& r, fileBegin& out);
void decodeFields(json::Reader& r, fileFinish& out);
void decodeFields(json::Reader& r, cancelMessage& out);
void decodeFields(json::Reader& r, senderStatusMessage& out);

// Compact JSON of the replies.
std::string encodeResumePlan(const resumePlan& plan);
std::string encodeChunkAck(const chunkAck& ack);
std::string encodeReceipt(const receipt& r);
std::string encodeControlResult(const controlResult& r);

}  // namespace pelicove
