/*
 * Translates stream message bodies between JSON and structs: the decodeFields overloads bind keys
 * to members for what the sender sends, and the encode functions build the replies. The encoders
 * fill an ordered object, so the order of the assignments is the order of the keys in the text.
 */
#include "receive/messages.h"

namespace pelicove {

void decodeFields(json::Reader& r, fileMeta& out) {
  r.field("id", out.ID)
      .field("name", out.Name)
      .field("size", out.Size)
      .field("mime", out.MIME)
      .field("sha256", out.SHA256)
      .field("assetKey", out.AssetKey)
      .field("assetComponent", out.AssetComponent)
      .field("assetComponentCount", out.AssetComponentCount)
      .field("streaming", out.Streaming);
}

void decodeFields(json::Reader& r, manifest& out) {
  r.field("transferId", out.TransferID)
      .field("files", out.Files)
      .field("kind", out.Kind)
      .field("deviceId", out.DeviceID)
      .field("deviceName", out.DeviceName)
      .field("libraryId", out.LibraryID);
}

void decodeFields(json::Reader& r, fileBegin& out) {
  r.field("transferId", out.TransferID).field("id", out.ID).field("offset", out.Offset);
}

void decodeFields(json::Reader& r, fileFinish& out) {
  r.field("transferId", out.TransferID)
      .field("id", out.ID)
      .field("sha256", out.SHA256)
      .field("size", out.Size);
}

void decodeFields(json::Reader& r, cancelMessage& out) {
  r.field("transferId", out.TransferID);
}

void decodeFields(json::Reader& r, senderStatusMessage& out) {
  r.field("transferId", out.TransferID).field("state", out.State).field("fileCount", out.FileCount);
}

// A plan t with one unnamed file a at offset 5 gives
// {"transferId":"t","files":[{"id":"a","offset":5,"completed":false}]}.
std::string encodeResumePlan(const resumePlan& plan) {
  // Begun as an array, so a plan without files still encodes as an empty list and not as null.
  json::OrderedJson files = json::OrderedJson::array();
  for (const auto& f : plan.Files) {
    json::OrderedJson entry;
    entry["id"] = f.ID;
    entry["offset"] = f.Offset;
    entry["completed"] = f.Completed;
    if (!f.Name.empty()) entry["name"] = f.Name;
    files.push_back(std::move(entry));
  }
  json::OrderedJson out;
  out["transferId"] = plan.TransferID;
  out["files"] = std::move(files);
  return json::encodeCompact(out);
}

std::string encodeChunkAck(const chunkAck& ack) {
  json::OrderedJson out;
  out["transferId"] = ack.TransferID;
  out["id"] = ack.ID;
  out["offset"] = ack.Offset;
  return json::encodeCompact(out);
}

std::string encodeReceipt(const receipt& r) {
  json::OrderedJson out;
  out["id"] = r.ID;
  out["name"] = r.Name;
  out["bytes"] = r.ByteCount;
  out["sha256"] = r.SHA256;
  out["ok"] = r.OK;
  if (!r.Error.empty()) out["error"] = r.Error;
  return json::encodeCompact(out);
}

// A failure gives {"error":"x","ok":false,"transferId":"t"}; a success has only the last two keys.
// The error is assigned first to keep that order.
std::string encodeControlResult(const controlResult& r) {
  json::OrderedJson out;
  if (!r.OK) out["error"] = r.Error;
  out["ok"] = r.OK;
  out["transferId"] = r.TransferID;
  return json::encodeCompact(out);
}

}  // namespace pelicove
