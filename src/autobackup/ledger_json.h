// The ledger file's JSON form. Secrets are protected at rest; in memory they are the Base64 text
// the phone sent.
#pragma once

#include <string>
#include <string_view>

#include "autobackup/ledger_types.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/data_protection.h"

namespace pelicove {

void decodeFields(json::Reader& r, autoComponentRecord& out);
void decodeFields(json::Reader& r, autoAssetRecord& out);
void decodeFields(json::Reader& r, autoDeviceRecord& out);
void decodeFields(json::Reader& r, autoLedger& out);

// Indented by two spaces; objects keyed by text in ascending byte order. Fails when a secret
// cannot be protected, so that no secret is ever written in clear text.
Result<std::string> encodeAutoLedger(const autoLedger& ledger,
                                     platform::DataProtection& protection);

struct decodedAutoLedger {
  autoLedger ledger;
  bool plainSecrets = false;  // some secret was found unprotected and should be written again
};

// Decodes the file's text (keys in any letter case, unknown keys ignored) and brings every secret
// into its in-memory form. A secret that is neither protected nor a plain 32-byte key is dropped,
// which leaves its device untrusted until it registers again.
Result<decodedAutoLedger> decodeAutoLedger(std::string_view text,
                                           platform::DataProtection& protection);

}  // namespace pelicove
