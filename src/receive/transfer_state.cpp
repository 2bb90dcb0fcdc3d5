/*
 * Converts a transfer to the JSON text of its state file and back. The toJson overloads write the
 * keys and the decodeFields overloads bind the same keys to fields, so a new field needs a line in
 * both or its value is lost between save and load.
 */
#include "receive/transfer_state.h"

namespace pelicove {

void decodeFields(json::Reader& r, fileState& out) {
  r.field("ID", out.ID)
      .field("Name", out.Name)
      .field("MIME", out.MIME)
      .field("PartPath", out.PartPath)
      .field("FinalPath", out.FinalPath)
      .field("Size", out.Size)
      .field("Offset", out.Offset)
      .field("SHA256", out.SHA256)
      .field("Completed", out.Completed)
      .field("Streaming", out.Streaming)
      .field("AutoAssetKey", out.AutoAssetKey)
      .field("AutoComponent", out.AutoComponent)
      .field("AutoComponentCount", out.AutoComponentCount);
}

void decodeFields(json::Reader& r, transferState& out) {
  r.field("TransferID", out.TransferID)
      .field("SessionID", out.SessionID)
      .field("Status", out.Status)
      .field("Files", out.Files)
      .field("CreatedAt", out.CreatedAt)
      .field("UpdatedAt", out.UpdatedAt)
      .field("AutoDeviceID", out.AutoDeviceID)
      .field("AutoLibraryID", out.AutoLibraryID);
}

json::OrderedJson toJson(const fileState& f) {
  json::OrderedJson out;
  out["ID"] = f.ID;
  out["Name"] = f.Name;
  out["MIME"] = f.MIME;
  out["PartPath"] = f.PartPath;
  out["FinalPath"] = f.FinalPath;
  // Written as it stands, so -1 survives a restart for a streaming file of unknown size.
  out["Size"] = f.Size;
  out["Offset"] = f.Offset;
  out["SHA256"] = f.SHA256;
  out["Completed"] = f.Completed;
  out["Streaming"] = f.Streaming;
  out["AutoAssetKey"] = f.AutoAssetKey;
  out["AutoComponent"] = f.AutoComponent;
  out["AutoComponentCount"] = f.AutoComponentCount;
  return out;
}

json::OrderedJson toJson(const transferState& t) {
  // Created as an array, so a transfer without files is written as [] and not null.
  json::OrderedJson files = json::OrderedJson::array();
  for (const auto& f : t.Files) files.push_back(toJson(f));
  json::OrderedJson out;
  out["TransferID"] = t.TransferID;
  out["SessionID"] = t.SessionID;
  out["Status"] = t.Status;
  out["Files"] = std::move(files);
  out["CreatedAt"] = formatRFC3339(t.CreatedAt);
  out["UpdatedAt"] = formatRFC3339(t.UpdatedAt);
  out["AutoDeviceID"] = t.AutoDeviceID;
  out["AutoLibraryID"] = t.AutoLibraryID;
  return out;
}

std::string encodeTransferState(const transferState& t) {
  return json::encodeIndented(toJson(t));
}

// Values are not compared with each other here; loadOrCreateTransfer checks the transfer and
// session ids itself after reading.
Result<transferState> decodeTransferState(std::string_view text) {
  return json::decode<transferState>(text);
}

}  // namespace pelicove
