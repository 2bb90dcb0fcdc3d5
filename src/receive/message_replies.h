// Decoders of the receiver's replies, for senders: the development phone and tests read resume
// plans, acknowledgements and receipts with the same shapes the receiver encodes.
#pragma once

#include "base/json.h"
#include "receive/messages.h"

namespace pelicove {

void decodeFields(json::Reader& r, resumeFile& out);
void decodeFields(json::Reader& r, resumePlan& out);
void decodeFields(json::Reader& r, chunkAck& out);
void decodeFields(json::Reader& r, receipt& out);

}  // namespace pelicove
