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

template <class V>
void fields(V& v, autoComponentRecord& t) {
  v("index", t.Index);
  v("name", t.Name);
  v("path", t.Path);
  v("size", t.Size);
  v("sha256", t.SHA256);
  v("updatedAt", t.UpdatedAt);
}

template <class V>
void fields(V& v, autoAssetRecord& t) {
  v("componentCount", t.ComponentCount);
  v("components", t.Components);
  v("completed", t.Completed);
  v("updatedAt", t.UpdatedAt);
}

template <class V>
void fields(V& v, autoDeviceRecord& t) {
  v("deviceId", t.DeviceID);
  v("deviceName", t.DeviceName);
  v("folderName", t.FolderName);
  v.sealed("sharedSecret", t.SharedSecret, t.UnopenedSharedSecret);
  v.omitEmpty("baseline", t.Baseline);
  v.omitEmpty("assets", t.Assets);
  v("createdAt", t.CreatedAt);
  v("updatedAt", t.UpdatedAt);
}

// A missing or zero version reads as 1.
template <class V>
void fields(V& v, autoLedger& t) {
  v("version", t.Version);
  v("libraryId", t.LibraryID);
  v("devices", t.Devices);
}

// Indented by two spaces; objects keyed by text in ascending byte order. Fails when a secret
// cannot be protected, so that no secret is ever written in clear text.
Result<std::string> encodeAutoLedger(const autoLedger& ledger,
                                     platform::DataProtection& protection);

// The stored text of a secret: its protected blob in standard Base64.
Result<std::string> sealSharedSecret(std::string_view secret, platform::DataProtection& protection);

enum class SecretForm { Protected, Plain, Unopened };
// Brings a stored secret into its in-memory form. One that is neither protected with this key
// nor a plain 32-byte key moves to unopened, kept as stored, and stored is left empty.
SecretForm recoverSharedSecret(std::string& stored, std::string& unopened,
                               platform::DataProtection& protection);

struct decodedAutoLedger {
  autoLedger ledger;
  bool plainSecrets = false;  // some secret was found unprotected and should be written again
  int unopenedSecrets = 0;    // secrets sealed under another protection key, kept as stored
};

// Decodes the file's text (keys in any letter case, unknown keys ignored) and brings every secret
// into its in-memory form. A secret that is neither protected with this key nor a plain 32-byte
// key leaves its device untrusted until it registers again or that key is back; its stored text
// is written back unchanged.
Result<decodedAutoLedger> decodeAutoLedger(std::string_view text,
                                           platform::DataProtection& protection);

}  // namespace pelicove
