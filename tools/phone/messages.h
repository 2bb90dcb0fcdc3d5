// The sender's side of the stream messages: bodies it sends and replies it reads. Replies are
// decoded the way the receiver decodes what it gets (lenient keys, strict types), and any bytes
// give a value or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "receive/message_replies.h"
#include "receive/messages.h"

namespace pelicove::phone {

struct ManifestFile {
  std::string id;
  std::string name;
  int64_t size = 0;
  std::string mime;
  std::string sha256;
  // Automatic transfers only.
  std::string assetKey;
  int64_t assetComponent = 0;
  int64_t assetComponentCount = 0;
};

struct Manifest {
  std::string transferId;
  std::vector<ManifestFile> files;
  bool automatic = false;
  std::string deviceId;
  std::string deviceName;
  std::string libraryId;
};

std::string encodeManifest(const Manifest& m);
std::string encodeFileBegin(const std::string& transferId, const std::string& id, int64_t offset);
// File id length, id, offset, SHA-256 of the data, the data.
Bytes encodeChunk(const std::string& id, int64_t offset, ByteView data);
std::string encodeFileFinish(const std::string& transferId, const std::string& id,
                             const std::string& sha256);
std::string encodeTransferControl(const std::string& transferId);
std::string encodeSenderStatus(const std::string& transferId, const std::string& state,
                               int64_t fileCount);
std::string encodeAutoRegister(const std::string& deviceId, const std::string& deviceName,
                               const std::string& secretB64);
std::string encodeBaselineChunk(const std::string& deviceId, const std::string& libraryId,
                                bool reset, const std::vector<std::string>& keys, bool final);
std::string encodeBaselineQuery(const std::string& deviceId, const std::string& libraryId,
                                int64_t offset, int64_t limit);
std::string encodeStatusQuery(const std::string& deviceId, const std::string& libraryId,
                              const std::vector<std::string>& keys, int64_t totalItems, bool final);

// The receiver's own reply shapes, read with the decoders of receive/message_replies.h.
using ResumeFile = pelicove::resumeFile;
using ResumePlan = pelicove::resumePlan;
using ChunkAck = pelicove::chunkAck;
using Receipt = pelicove::receipt;
// Cancel and pause results, the baseline result and the plain {"ok":true} replies.
struct OkReply {
  std::string Error;
  bool OK = false;
  std::string TransferID;
};
struct RegisterAck {
  bool OK = false;
  std::string LibraryID;
  std::string FolderName;
  std::string Error;
};
struct BaselinePage {
  std::vector<std::string> Keys;
  int64_t NextOffset = 0;
  bool Done = false;
};
struct StatusReply {
  std::vector<std::string> CompletedAssetKeys;
};

void decodeFields(json::Reader& r, OkReply& out);
void decodeFields(json::Reader& r, RegisterAck& out);
void decodeFields(json::Reader& r, BaselinePage& out);
void decodeFields(json::Reader& r, StatusReply& out);

// The payload must be a JSON object of the reply's shape.
template <class T>
Result<T> decodeReply(ByteView payload) {
  auto parsed = json::parse(asText(payload));
  if (!parsed) return fail("reply is not JSON");
  if (!parsed->is_object()) return fail("reply is not a JSON object");
  T out{};
  json::Reader r(*parsed);
  decodeFields(r, out);
  if (!r.ok()) return fail(r.error());
  return out;
}

}  // namespace pelicove::phone
