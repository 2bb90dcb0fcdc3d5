// Bodies of the automatic-backup messages (kinds 60 to 67): one model per message, read by the
// receiver and written by senders, or the other way round for replies. Reading is lenient
// (base/json.h); writing keeps the key order and the rules for keys left out noted at each list.
// Lists are written as [] when empty, never as null.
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
  bool operator==(const autoRegister&) const = default;
};

template <class V>
void fields(V& v, autoRegister& t) {
  v("deviceId", t.DeviceID);
  v("deviceName", t.DeviceName);
  v("sharedSecret", t.SharedSecret);
}

struct autoRegisterAck {
  bool OK = false;
  std::string LibraryID;
  std::string FolderName;
  std::string Error;
  bool operator==(const autoRegisterAck&) const = default;
};

template <class V>
void fields(V& v, autoRegisterAck& t) {
  v("ok", t.OK);
  v.omitEmpty("libraryId", t.LibraryID);
  v.omitEmpty("folderName", t.FolderName);
  v.omitEmpty("error", t.Error);
}

struct autoBaselineChunk {
  std::string DeviceID;
  std::string LibraryID;
  bool Reset = false;
  std::vector<std::string> Keys;
  bool Final = false;
  bool operator==(const autoBaselineChunk&) const = default;
};

template <class V>
void fields(V& v, autoBaselineChunk& t) {
  v("deviceId", t.DeviceID);
  v("libraryId", t.LibraryID);
  v("reset", t.Reset);
  v("keys", t.Keys);
  v("final", t.Final);
}

// Kind 63: {"ok":true}, or {"error":…,"ok":false} for a refusal.
struct autoBaselineResult {
  std::string Error;
  bool OK = false;

  static autoBaselineResult refusedWith(std::string error) {
    const bool ok = error.empty();
    return {std::move(error), ok};
  }
  bool operator==(const autoBaselineResult&) const = default;
};

template <class V>
void fields(V& v, autoBaselineResult& t) {
  v.omitEmpty("error", t.Error);
  v("ok", t.OK);
}

struct autoBaselineQuery {
  std::string DeviceID;
  std::string LibraryID;
  int64_t Offset = 0;
  int64_t Limit = 0;
  bool operator==(const autoBaselineQuery&) const = default;
};

template <class V>
void fields(V& v, autoBaselineQuery& t) {
  v("deviceId", t.DeviceID);
  v("libraryId", t.LibraryID);
  v("offset", t.Offset);
  v("limit", t.Limit);
}

// The reply of kind 65 (named apart from the operation autoBaselinePage that makes it).
struct autoBaselinePageBody {
  std::vector<std::string> Keys;
  int64_t NextOffset = 0;
  bool Done = false;
  bool operator==(const autoBaselinePageBody&) const = default;
};

template <class V>
void fields(V& v, autoBaselinePageBody& t) {
  v("keys", t.Keys);
  v("nextOffset", t.NextOffset);
  v("done", t.Done);
}

struct autoStatusQuery {
  std::string DeviceID;
  std::string LibraryID;
  std::vector<std::string> AssetKeys;
  int64_t TotalItems = 0;
  bool Final = false;
  bool operator==(const autoStatusQuery&) const = default;
};

template <class V>
void fields(V& v, autoStatusQuery& t) {
  v("deviceId", t.DeviceID);
  v("libraryId", t.LibraryID);
  v("assetKeys", t.AssetKeys);
  v("totalItems", t.TotalItems);
  v("final", t.Final);
}

struct autoStatusReply {
  std::vector<std::string> CompletedAssetKeys;
  bool operator==(const autoStatusReply&) const = default;
};

template <class V>
void fields(V& v, autoStatusReply& t) {
  v("completedAssetKeys", t.CompletedAssetKeys);
}

}  // namespace pelicove
