#include "autobackup/ledger_json.h"

#include "base/codec.h"

namespace pelicove {

Result<std::string> sealSharedSecret(std::string_view secret,
                                     platform::DataProtection& protection) {
  auto blob = protection.protect(asBytes(secret));
  if (!blob) return blob.takeError();
  return base64Encode(*blob);
}

SecretForm recoverSharedSecret(std::string& stored, std::string& unopened,
                               platform::DataProtection& protection) {
  if (stored.empty()) return SecretForm::Protected;
  auto blob = base64Decode(stored);
  if (blob) {
    if (auto plain = protection.unprotect(*blob)) {
      stored.assign(asText(*plain));
      return SecretForm::Protected;
    }
    // Earlier versions wrote the secret itself.
    if (blob->size() == 32 && !protection.isProtectedBlob(*blob)) return SecretForm::Plain;
  }
  // Sealed under another key (or unreadable): the device is untrusted for now, and the text is
  // kept as it was, so the secret comes back with its key.
  unopened = std::move(stored);
  stored.clear();
  return SecretForm::Unopened;
}

Result<std::string> encodeAutoLedger(const autoLedger& ledger,
                                     platform::DataProtection& protection) {
  // Sealed as the Base64 text of the protected blob.
  json::Writer w([&protection](std::string_view secret) -> Result<std::string> {
    return sealSharedSecret(secret, protection);
  });
  auto root = w.value(ledger);
  if (!w.ok()) return fail(w.error());
  return json::encodeIndented(root);
}

Result<decodedAutoLedger> decodeAutoLedger(std::string_view text,
                                           platform::DataProtection& protection) {
  auto ledger = json::decode<autoLedger>(text);
  if (!ledger) return ledger.takeError();
  decodedAutoLedger out{std::move(ledger).value(), false};
  if (out.ledger.Version == 0) out.ledger.Version = 1;
  for (auto& [id, device] : out.ledger.Devices) {
    switch (recoverSharedSecret(device.SharedSecret, device.UnopenedSharedSecret, protection)) {
      case SecretForm::Protected:
        break;
      case SecretForm::Plain:
        out.plainSecrets = true;
        break;
      case SecretForm::Unopened:
        ++out.unopenedSecrets;
        break;
    }
  }
  return out;
}

}  // namespace pelicove
