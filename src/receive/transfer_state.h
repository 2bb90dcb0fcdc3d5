// A persisted transfer as "Transfers/<transfer id>/state.json" holds it. Keys are the field names,
// in this order; reading matches them without regard to letter case.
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
};

void decodeFields(json::Reader& r, fileState& out);
void decodeFields(json::Reader& r, transferState& out);
json::OrderedJson toJson(const fileState& f);
json::OrderedJson toJson(const transferState& t);

// The text of "state.json": indented by two spaces.
std::string encodeTransferState(const transferState& t);
Result<transferState> decodeTransferState(std::string_view text);

}  // namespace pelicove
