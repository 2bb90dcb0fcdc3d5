/*
 * Reads and writes the JSON bodies of the automatic-backup messages. The decodeFields overloads
 * tie each JSON name to a struct member, and the encode functions fill an ordered object, so the
 * order of their assignments is the key order in the text and must not be rearranged casually.
 */
#include "autobackup/auto_messages.h"

namespace pelicove {
namespace {

using OJ = json::OrderedJson;

// An empty list must still be written as [], never as null.
OJ textList(const std::vector<std::string>& items) {
  OJ list = OJ::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

void decodeFields(json::Reader& r, autoRegister& out) {
  r.field("deviceId", out.DeviceID)
      .field("deviceName", out.DeviceName)
      .field("sharedSecret", out.SharedSecret);
}

void decodeFields(json::Reader& r, autoBaselineChunk& out) {
  r.field("deviceId", out.DeviceID)
      .field("libraryId", out.LibraryID)
      .field("reset", out.Reset)
      .field("keys", out.Keys)
      .field("final", out.Final);
}

void decodeFields(json::Reader& r, autoBaselineQuery& out) {
  r.field("deviceId", out.DeviceID)
      .field("libraryId", out.LibraryID)
      .field("offset", out.Offset)
      .field("limit", out.Limit);
}

void decodeFields(json::Reader& r, autoStatusQuery& out) {
  r.field("deviceId", out.DeviceID)
      .field("libraryId", out.LibraryID)
      .field("assetKeys", out.AssetKeys)
      .field("totalItems", out.TotalItems)
      .field("final", out.Final);
}

std::string encodeAutoRegisterAck(const autoRegisterAck& ack) {
  OJ o = OJ::object();
  o["ok"] = ack.OK;
  // Empty strings leave their key out: a success with only library "L1" set becomes
  // {"ok":true,"libraryId":"L1"}.
  if (!ack.LibraryID.empty()) o["libraryId"] = ack.LibraryID;
  if (!ack.FolderName.empty()) o["folderName"] = ack.FolderName;
  if (!ack.Error.empty()) o["error"] = ack.Error;
  return json::encodeCompact(o);
}

std::string encodeAutoBaselineResult(const std::string& error) {
  OJ o = OJ::object();
  // An empty error means success: "" gives {"ok":true}, and "busy" gives
  // {"error":"busy","ok":false}, with the error ahead of ok.
  if (!error.empty()) o["error"] = error;
  o["ok"] = error.empty();
  return json::encodeCompact(o);
}

std::string encodeAutoBaselinePage(const autoBaselinePageBody& page) {
  OJ o = OJ::object();
  o["keys"] = textList(page.Keys);
  // The offset and the done flag are written even when 0 and false.
  o["nextOffset"] = page.NextOffset;
  o["done"] = page.Done;
  return json::encodeCompact(o);
}

std::string encodeAutoStatusReply(const std::vector<std::string>& completedAssetKeys) {
  OJ o = OJ::object();
  // With nothing completed the reply is {"completedAssetKeys":[]}, so the key is present either
  // way.
  o["completedAssetKeys"] = textList(completedAssetKeys);
  return json::encodeCompact(o);
}

}  // namespace pelicove
