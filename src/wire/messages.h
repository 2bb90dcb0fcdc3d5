// Bodies of the stream messages of transfers, files, cancel, pause and the sender's status, and
// the replies to them: one model per message, read by the receiver and written by senders, or the
// other way round for replies. Reading is lenient (see base/json.h); writing keeps the key order
// and the rules for keys left out that are noted at each list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"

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
  bool operator==(const fileMeta&) const = default;
};

// The asset keys go out only for an automatic file (one with an asset key).
template <class V>
void fields(V& v, fileMeta& t) {
  const bool asset = !t.AssetKey.empty();
  v("id", t.ID);
  v("name", t.Name);
  v("size", t.Size);
  v.omitEmpty("mime", t.MIME);
  v.omitEmpty("sha256", t.SHA256);
  v.when(asset, "assetKey", t.AssetKey);
  v.when(asset, "assetComponent", t.AssetComponent);
  v.when(asset, "assetComponentCount", t.AssetComponentCount);
  v.omitEmpty("streaming", t.Streaming);
}

inline constexpr std::string_view kManifestAutomatic = "automatic";

struct manifest {
  std::string TransferID;
  std::vector<fileMeta> Files;
  std::string Kind;  // "automatic", or empty for a manual transfer
  std::string DeviceID;
  std::string DeviceName;
  std::string LibraryID;
  bool operator==(const manifest&) const = default;
};

// A manual manifest carries no kind and no identity.
template <class V>
void fields(V& v, manifest& t) {
  const bool identity = !t.Kind.empty();
  v("transferId", t.TransferID);
  v("files", t.Files);
  v.omitEmpty("kind", t.Kind);
  v.when(identity, "deviceId", t.DeviceID);
  v.when(identity, "deviceName", t.DeviceName);
  v.when(identity, "libraryId", t.LibraryID);
}

struct resumeFile {
  std::string ID;
  int64_t Offset = 0;
  bool Completed = false;
  std::string Name;
  bool operator==(const resumeFile&) const = default;
};

template <class V>
void fields(V& v, resumeFile& t) {
  v("id", t.ID);
  v("offset", t.Offset);
  v("completed", t.Completed);
  v.omitEmpty("name", t.Name);
}

struct resumePlan {
  std::string TransferID;
  std::vector<resumeFile> Files;
  bool operator==(const resumePlan&) const = default;
};

template <class V>
void fields(V& v, resumePlan& t) {
  v("transferId", t.TransferID);
  v("files", t.Files);
}

// Body of a file begin (23) and of a chunk acknowledgement (29).
struct fileOffset {
  std::string TransferID;
  std::string ID;
  int64_t Offset = 0;
  bool operator==(const fileOffset&) const = default;
};

template <class V>
void fields(V& v, fileOffset& t) {
  v("transferId", t.TransferID);
  v("id", t.ID);
  v("offset", t.Offset);
}

using fileBegin = fileOffset;
using chunkAck = fileOffset;

struct fileFinish {
  std::string TransferID;
  std::string ID;
  std::string SHA256;
  int64_t Size = 0;  // the phone leaves it out; 0 reads as "not stated"
  bool operator==(const fileFinish&) const = default;
};

template <class V>
void fields(V& v, fileFinish& t) {
  v("transferId", t.TransferID);
  v("id", t.ID);
  v("sha256", t.SHA256);
  v.omitEmpty("size", t.Size);
}

struct receipt {
  std::string ID;
  std::string Name;
  int64_t ByteCount = 0;
  std::string SHA256;
  bool OK = false;
  std::string Error;
  bool operator==(const receipt&) const = default;
};

template <class V>
void fields(V& v, receipt& t) {
  v("id", t.ID);
  v("name", t.Name);
  v("bytes", t.ByteCount);
  v("sha256", t.SHA256);
  v("ok", t.OK);
  v.omitEmpty("error", t.Error);
}

// Body of a cancel (27) and of a pause control (32).
struct cancelMessage {
  std::string TransferID;
  bool operator==(const cancelMessage&) const = default;
};

template <class V>
void fields(V& v, cancelMessage& t) {
  v("transferId", t.TransferID);
}

// Answer to a cancel (28) or a pause control (33).
struct controlResult {
  std::string TransferID;
  bool OK = false;
  std::string Error;
  bool operator==(const controlResult&) const = default;
};

// "error" comes first, and only for a refusal (even when its text is empty).
template <class V>
void fields(V& v, controlResult& t) {
  v.when(!t.OK, "error", t.Error);
  v("ok", t.OK);
  v("transferId", t.TransferID);
}

struct senderStatusMessage {
  std::string TransferID;
  std::string State;
  int64_t FileCount = 0;
  bool operator==(const senderStatusMessage&) const = default;
};

template <class V>
void fields(V& v, senderStatusMessage& t) {
  v("transferId", t.TransferID);
  v("state", t.State);
  v("fileCount", t.FileCount);
}

// {"ok":true}: the answer to a sender status (31) and the handshake's acknowledgement (20).
struct okReply {
  bool OK = false;
  bool operator==(const okReply&) const = default;
};

template <class V>
void fields(V& v, okReply& t) {
  v("ok", t.OK);
}

// A reply as a sender reads it: the body must be a JSON object of the reply's shape.
template <class T>
Result<T> decodeReply(ByteView payload) {
  auto parsed = json::parse(asText(payload));
  if (!parsed) return fail("reply is not JSON");
  if (!parsed->is_object()) return fail("reply is not a JSON object");
  T out{};
  json::Reader r(*parsed);
  json::readFields(r, out);
  if (!r.ok()) return fail(r.error());
  return out;
}

}  // namespace pelicove
