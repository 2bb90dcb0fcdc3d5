// Bodies of the automatic-backup messages (kinds 60 to 67). Decoding is lenient (base/json.h);
// replies are compact JSON with their keys in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace pelicove {

struct autoRegister {
  std::string DeviceID;
  std::string DeviceName;
  std::string SharedSecret;  // standard Base64 of 32 bytes
};

struct autoRegisterAck {
  bool OK = false;
  std::string LibraryID;   // left out when empty
  std::string FolderName;  // left out when empty
  std::string Error;       // left out when empty
};

struct autoBaselineChunk {
  std::string DeviceID;
  std::string LibraryID;
  bool Reset = false;
  std::vector<std::string> Keys;
  bool Final = false;
};

struct autoBaselineQuery {
  std::string DeviceID;
  std::string LibraryID;
  int64_t Offset = 0;
  int64_t Limit = 0;
};

// The reply of kind 65 (named apart from the operation autoBaselinePage that makes it).
struct autoBaselinePageBody {
  std::vector<std::string> Keys;
  int64_t NextOffset = 0;
  bool Done = false;
};

struct autoStatusQuery {
  std::string DeviceID;
  std::string LibraryID;
  std::vector<std::string> AssetKeys;
  int64_t TotalItems = 0;
  bool Final = false;
};

void decodeFields(json::Reader& r, autoRegister& out);
void decodeFields(json::Reader& r, autoBaselineChunk& out);
void decodeFields(json::Reader& r, autoBaselineQuery& out);
void decodeFields(json::Reader& r, autoStatusQuery& out);

std::string encodeAutoRegisterAck(const autoRegisterAck& ack);
// {"ok":true}, or {"error":…,"ok":false} for a refusal.
std::string encodeAutoBaselineResult(const std::string& error);
std::string encodeAutoBaselinePage(const autoBaselinePageBody& page);
std::string encodeAutoStatusReply(const std::vector<std::string>& completedAssetKeys);

}  // namespace pelicove
