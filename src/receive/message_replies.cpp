/*
 * Reads back the JSON keys that the reply encoders in messages.cpp write, so a key renamed there
 * must change here too.
 */
#include "receive/message_replies.h"

namespace pelicove {

void decodeFields(json::Reader& r, resumeFile& out) {
  r.field("id", out.ID)
      .field("offset", out.Offset)
      .field("completed", out.Completed)
      .field("name", out.Name);
}

void decodeFields(json::Reader& r, resumePlan& out) {
  r.field("transferId", out.TransferID).field("files", out.Files);
}

void decodeFields(json::Reader& r, chunkAck& out) {
  r.field("transferId", out.TransferID).field("id", out.ID).field("offset", out.Offset);
}

// The error key is missing when encodeReceipt was given an empty text.
void decodeFields(json::Reader& r, receipt& out) {
  r.field("id", out.ID)
      .field("name", out.Name)
      .field("bytes", out.ByteCount)
      .field("sha256", out.SHA256)
      .field("ok", out.OK)
      .field("error", out.Error);
}

}  // namespace pelicove
