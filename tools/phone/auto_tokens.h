// What a trusted phone derives from the secret it shared at registration: the "PLA6" proof, the
// sender token of an automatic "PLV5" session and the token the service uses to tell a waiting
// phone's receiver apart.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::phone {

inline constexpr std::string_view kAutoSenderTokenLabel = "Pelicove-auto-plv5-v1";
inline constexpr std::string_view kRelayAuthLabel = "Pelicove-auto-relay-auth-1";

// "v1.<unix seconds>.<32 hex nonce>.<Base64 HMAC-SHA256>".
Result<std::string> autoSenderToken(ByteView secret, const std::string& sessionID,
                                    int64_t unixSeconds, const std::string& nonceHex);
// A fresh nonce and the given time.
Result<std::string> newAutoSenderToken(ByteView secret, const std::string& sessionID,
                                       int64_t unixSeconds);
// Base64 of SHA-256 over the label and the 32 secret bytes.
std::string relayAuthToken(ByteView secret);

}  // namespace pelicove::phone
