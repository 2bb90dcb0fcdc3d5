/*
 * Derives the Base64 tokens from the shared secret: an HMAC bound to session, time and nonce, and
 * a plain hash of a label and the secret.
 */
#include "phone/auto_tokens.h"

#include "base/codec.h"
#include "platform/crypto.h"

namespace pelicove::phone {

Result<std::string> autoSenderToken(ByteView secret, const std::string& sessionID,
                                    int64_t unixSeconds, const std::string& nonceHex) {
  if (secret.size() != 32) return fail("automatic transfer secret must be 32 bytes");
  // The session ID is covered by the MAC but not carried in the token, so a checker must already
  // know it and rebuild this exact string, separators included.
  std::string message = std::string(kAutoSenderTokenLabel) + "|" + sessionID + "|" +
                        std::to_string(unixSeconds) + "|" + nonceHex;
  auto mac = platform::hmacSha256(secret, asBytes(message));
  return "v1." + std::to_string(unixSeconds) + "." + nonceHex + "." + base64Encode(mac);
}

Result<std::string> newAutoSenderToken(ByteView secret, const std::string& sessionID,
                                       int64_t unixSeconds) {
  auto nonce = platform::randomBytes(16);
  if (!nonce) return nonce.takeError();
  return autoSenderToken(secret, sessionID, unixSeconds, hexEncode(*nonce));
}

// The same secret gives the same token each time, as no nonce or time goes in.
std::string relayAuthToken(ByteView secret) {
  Bytes input = toBytes(kRelayAuthLabel);
  input.insert(input.end(), secret.begin(), secret.end());
  return base64Encode(platform::sha256(input));
}

}  // namespace pelicove::phone
