#include "autobackup/ledger_json.h"

#include "base/codec.h"
#include "base/log.h"

namespace pelicove {
namespace {

using OJ = json::OrderedJson;

// Appends without the ordered map's linear duplicate search: keys come from a std::map or are
// fixed, so they are unique, and a ledger can hold a hundred thousand assets.
void put(OJ& object, std::string key, OJ value) {
  object.get_ref<OJ::object_t&>().emplace_back(std::move(key), std::move(value));
}

OJ timeValue(const Time& t) {
  return formatRFC3339(t);
}

OJ encodeComponent(const autoComponentRecord& c) {
  OJ o = OJ::object();
  put(o, "index", c.Index);
  put(o, "name", c.Name);
  put(o, "path", c.Path);
  put(o, "size", c.Size);
  put(o, "sha256", c.SHA256);
  put(o, "updatedAt", timeValue(c.UpdatedAt));
  return o;
}

OJ encodeAsset(const autoAssetRecord& asset) {
  OJ components = OJ::object();
  for (const auto& [index, c] : asset.Components) put(components, index, encodeComponent(c));
  OJ o = OJ::object();
  put(o, "componentCount", asset.ComponentCount);
  put(o, "components", std::move(components));
  put(o, "completed", asset.Completed);
  put(o, "updatedAt", timeValue(asset.UpdatedAt));
  return o;
}

Result<OJ> encodeDevice(const autoDeviceRecord& d, platform::DataProtection& protection) {
  std::string secret;
  if (!d.SharedSecret.empty()) {
    auto blob = protection.protect(asBytes(d.SharedSecret));
    if (!blob) return blob.takeError();
    secret = base64Encode(*blob);
  }
  OJ o = OJ::object();
  put(o, "deviceId", d.DeviceID);
  put(o, "deviceName", d.DeviceName);
  put(o, "folderName", d.FolderName);
  put(o, "sharedSecret", std::move(secret));
  if (!d.Baseline.empty()) put(o, "baseline", d.Baseline);
  if (!d.Assets.empty()) {
    OJ assets = OJ::object();
    for (const auto& [key, asset] : d.Assets) put(assets, key, encodeAsset(asset));
    put(o, "assets", std::move(assets));
  }
  put(o, "createdAt", timeValue(d.CreatedAt));
  put(o, "updatedAt", timeValue(d.UpdatedAt));
  return o;
}

enum class SecretForm { Protected, Plain, Lost };

SecretForm recoverSecret(std::string& stored, platform::DataProtection& protection) {
  if (stored.empty()) return SecretForm::Protected;
  auto blob = base64Decode(stored);
  if (!blob) {
    stored.clear();
    return SecretForm::Lost;
  }
  if (auto plain = protection.unprotect(*blob)) {
    stored.assign(asText(*plain));
    return SecretForm::Protected;
  }
  // Earlier versions wrote the secret itself.
  if (blob->size() == 32) return SecretForm::Plain;
  stored.clear();
  return SecretForm::Lost;
}

}  // namespace

void decodeFields(json::Reader& r, autoComponentRecord& out) {
  r.field("index", out.Index)
      .field("name", out.Name)
      .field("path", out.Path)
      .field("size", out.Size)
      .field("sha256", out.SHA256)
      .field("updatedAt", out.UpdatedAt);
}

void decodeFields(json::Reader& r, autoAssetRecord& out) {
  r.field("componentCount", out.ComponentCount)
      .field("components", out.Components)
      .field("completed", out.Completed)
      .field("updatedAt", out.UpdatedAt);
}

void decodeFields(json::Reader& r, autoDeviceRecord& out) {
  r.field("deviceId", out.DeviceID)
      .field("deviceName", out.DeviceName)
      .field("folderName", out.FolderName)
      .field("sharedSecret", out.SharedSecret)
      .field("baseline", out.Baseline)
      .field("assets", out.Assets)
      .field("createdAt", out.CreatedAt)
      .field("updatedAt", out.UpdatedAt);
}

void decodeFields(json::Reader& r, autoLedger& out) {
  // Absent stays 0 here and is read as version 1 below.
  out.Version = 0;
  r.field("version", out.Version).field("libraryId", out.LibraryID).field("devices", out.Devices);
}

Result<std::string> encodeAutoLedger(const autoLedger& ledger,
                                     platform::DataProtection& protection) {
  OJ devices = OJ::object();
  for (const auto& [id, device] : ledger.Devices) {
    auto encoded = encodeDevice(device, protection);
    if (!encoded) return encoded.takeError();
    put(devices, id, std::move(encoded).value());
  }
  OJ root = OJ::object();
  put(root, "version", ledger.Version);
  put(root, "libraryId", ledger.LibraryID);
  put(root, "devices", std::move(devices));
  return json::encodeIndented(root);
}

Result<decodedAutoLedger> decodeAutoLedger(std::string_view text,
                                           platform::DataProtection& protection) {
  auto ledger = json::decode<autoLedger>(text);
  if (!ledger) return ledger.takeError();
  decodedAutoLedger out{std::move(ledger).value(), false};
  if (out.ledger.Version == 0) out.ledger.Version = 1;
  for (auto& [id, device] : out.ledger.Devices) {
    switch (recoverSecret(device.SharedSecret, protection)) {
      case SecretForm::Protected:
        break;
      case SecretForm::Plain:
        out.plainSecrets = true;
        break;
      case SecretForm::Lost:
        logf("automatic ledger: shared secret of device %s cannot be read", id.c_str());
        break;
    }
  }
  return out;
}

}  // namespace pelicove
