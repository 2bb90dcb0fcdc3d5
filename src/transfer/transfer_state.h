// A persisted transfer as "Transfers/<transfer id>/state.json" holds it. Keys are the field names,
// in the order of the lists below; reading matches them without regard to letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/rfc3339.h"

namespace pelicove {

struct fileState {
  std::string ID;
  std::string Name;  // already through sanitizeName
  std::string MIME;
  std::string PartPath;
  std::string FinalPath;  // reserved by reserveUniquePath
  int64_t Size = 0;       // -1 while a streaming file's size is unknown
  int64_t Offset = 0;
  std::string SHA256;  // lower-case hex, possibly empty
  bool Completed = false;
  bool Streaming = false;
  std::string AutoAssetKey;
  int64_t AutoComponent = 0;
  int64_t AutoComponentCount = 0;
  bool operator==(const fileState&) const = default;
};

struct transferState {
  std::string TransferID;
  std::string SessionID;
  std::string Status;  // "active", "paused", "cancelled" or "completed"
  std::vector<fileState> Files;
  Time CreatedAt;
  Time UpdatedAt;
  std::string AutoDeviceID;
  std::string AutoLibraryID;
  bool operator==(const transferState&) const = default;
};

template <class V>
void fields(V& v, fileState& t) {
  v("ID", t.ID);
  v("Name", t.Name);
  v("MIME", t.MIME);
  v("PartPath", t.PartPath);
  v("FinalPath", t.FinalPath);
  v("Size", t.Size);
  v("Offset", t.Offset);
  v("SHA256", t.SHA256);
  v("Completed", t.Completed);
  v("Streaming", t.Streaming);
  v("AutoAssetKey", t.AutoAssetKey);
  v("AutoComponent", t.AutoComponent);
  v("AutoComponentCount", t.AutoComponentCount);
}

template <class V>
void fields(V& v, transferState& t) {
  v("TransferID", t.TransferID);
  v("SessionID", t.SessionID);
  v("Status", t.Status);
  v("Files", t.Files);
  v("CreatedAt", t.CreatedAt);
  v("UpdatedAt", t.UpdatedAt);
  v("AutoDeviceID", t.AutoDeviceID);
  v("AutoLibraryID", t.AutoLibraryID);
}

// The text of "state.json": indented by two spaces.
std::string encodeTransferState(const transferState& t);
Result<transferState> decodeTransferState(std::string_view text);

}  // namespace pelicove
