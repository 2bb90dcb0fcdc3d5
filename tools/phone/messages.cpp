/*
 * Builds the bodies of the phone's messages and maps the replies back into structs. The encoders
 * fill an OrderedJson and return it as compact text, except for file chunks, which are packed as
 * binary so the data needs no text encoding. The decodeFields overloads only list which JSON name
 * fills which member; the reader passed in does the parsing. Nothing is kept between calls, and
 * arguments are not validated, so limits are up to the caller.
 */
#include "phone/messages.h"

#include "platform/crypto.h"

namespace pelicove::phone {

using json::OrderedJson;

// The automatic flag controls two places, the asset fields of each file and the device fields of
// the manifest, which must change together. A manual manifest has none of them, not even a "kind".
std::string encodeManifest(const Manifest& m) {
  OrderedJson out;
  out["transferId"] = m.transferId;
  auto files = OrderedJson::array();
  for (const auto& f : m.files) {
    OrderedJson j;
    j["id"] = f.id;
    j["name"] = f.name;
    j["size"] = f.size;
    // An empty type or hash is left out altogether rather than sent as an empty string.
    if (!f.mime.empty()) j["mime"] = f.mime;
    if (!f.sha256.empty()) j["sha256"] = f.sha256;
    if (m.automatic) {
      j["assetKey"] = f.assetKey;
      j["assetComponent"] = f.assetComponent;
      j["assetComponentCount"] = f.assetComponentCount;
    }
    files.push_back(std::move(j));
  }
  out["files"] = std::move(files);
  if (m.automatic) {
    out["kind"] = "automatic";
    out["deviceId"] = m.deviceId;
    out["deviceName"] = m.deviceName;
    out["libraryId"] = m.libraryId;
  }
  return json::encodeCompact(out);
}

std::string encodeFileBegin(const std::string& transferId, const std::string& id, int64_t offset) {
  OrderedJson out;
  out["transferId"] = transferId;
  out["id"] = id;
  out["offset"] = offset;
  return json::encodeCompact(out);
}

// Layout: two bytes of id length, the id, eight bytes of offset, the 32-byte SHA-256 and then the
// data, with numbers in big-endian order. Id "f1" at offset 65536 starts 00 02 66 31 00 00 00 00
// 00 01 00 00; with 10 data bytes the body is 2 + 2 + 8 + 32 + 10 = 54 bytes long.
Bytes encodeChunk(const std::string& id, int64_t offset, ByteView data) {
  Bytes out;
  // Reserves the exact final size, so appending a large chunk does not reallocate.
  out.reserve(2 + id.size() + 8 + 32 + data.size());
  // Two bytes hold the length, so an id must not exceed 65535 bytes.
  out.push_back(static_cast<uint8_t>(id.size() >> 8));
  out.push_back(static_cast<uint8_t>(id.size()));
  out.insert(out.end(), id.begin(), id.end());
  auto u = static_cast<uint64_t>(offset);
  // Goes from the top byte down: i = 7 shifts by 56 bits, i = 0 by none.
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  // The hash covers the data alone, not the id or the offset.
  auto hash = platform::sha256(data);
  out.insert(out.end(), hash.begin(), hash.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string encodeFileFinish(const std::string& transferId, const std::string& id,
                             const std::string& sha256) {
  OrderedJson out;
  out["transferId"] = transferId;
  out["id"] = id;
  out["sha256"] = sha256;
  return json::encodeCompact(out);
}

// The body names the transfer but not the action, so the record's kind has to carry that.
std::string encodeTransferControl(const std::string& transferId) {
  OrderedJson out;
  out["transferId"] = transferId;
  return json::encodeCompact(out);
}

std::string encodeSenderStatus(const std::string& transferId, const std::string& state,
                               int64_t fileCount) {
  OrderedJson out;
  out["transferId"] = transferId;
  out["state"] = state;
  out["fileCount"] = fileCount;
  return json::encodeCompact(out);
}

// The secret is written as given, so the caller must have Base64-encoded it already.
std::string encodeAutoRegister(const std::string& deviceId, const std::string& deviceName,
                               const std::string& secretB64) {
  OrderedJson out;
  out["deviceId"] = deviceId;
  out["deviceName"] = deviceName;
  out["sharedSecret"] = secretB64;
  return json::encodeCompact(out);
}

std::string encodeBaselineChunk(const std::string& deviceId, const std::string& libraryId,
                                bool reset, const std::vector<std::string>& keys, bool final) {
  OrderedJson out;
  out["deviceId"] = deviceId;
  out["libraryId"] = libraryId;
  out["reset"] = reset;
  out["keys"] = keys;
  out["final"] = final;
  return json::encodeCompact(out);
}

std::string encodeBaselineQuery(const std::string& deviceId, const std::string& libraryId,
                                int64_t offset, int64_t limit) {
  OrderedJson out;
  out["deviceId"] = deviceId;
  out["libraryId"] = libraryId;
  out["offset"] = offset;
  out["limit"] = limit;
  return json::encodeCompact(out);
}

// totalItems is passed separately because keys may be just one batch of a larger set.
std::string encodeStatusQuery(const std::string& deviceId, const std::string& libraryId,
                              const std::vector<std::string>& keys, int64_t totalItems,
                              bool final) {
  OrderedJson out;
  out["deviceId"] = deviceId;
  out["libraryId"] = libraryId;
  out["assetKeys"] = keys;
  out["totalItems"] = totalItems;
  out["final"] = final;
  return json::encodeCompact(out);
}

// Overloads are chosen by the type of out, so a new reply type needs its own. The quoted names are
// the wire format and must stay as they are even if a member is renamed.
void decodeFields(json::Reader& r, OkReply& out) {
  r.field("error", out.Error).field("ok", out.OK).field("transferId", out.TransferID);
}

void decodeFields(json::Reader& r, RegisterAck& out) {
  r.field("ok", out.OK)
      .field("libraryId", out.LibraryID)
      .field("folderName", out.FolderName)
      .field("error", out.Error);
}

void decodeFields(json::Reader& r, BaselinePage& out) {
  r.field("keys", out.Keys).field("nextOffset", out.NextOffset).field("done", out.Done);
}

void decodeFields(json::Reader& r, StatusReply& out) {
  r.field("completedAssetKeys", out.CompletedAssetKeys);
}

}  // namespace pelicove::phone
